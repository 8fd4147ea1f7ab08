// What a real door process costs under the real host's door management:
//
//   BM_DoorStartToFirstText   from start_door() to the door's first text
//                             (spawn, attach, the first message through the
//                             host core), one door at a time.
//   BM_IdleNodes              64 doors on one DoorHost, all waiting at the
//                             main menu, for 10 seconds: the host's CPU time
//                             (getrusage of this process, which is the host)
//                             and the doors' (from /proc), the resident
//                             memory of one door and of the host per node.
//
// The figures of BM_IdleNodes are its counters; its iteration time is the
// 10 seconds it waited.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "tests/support/door_fleet.h"

namespace {

using testing_support::DoorFleet;

void BM_DoorStartToFirstText(benchmark::State& state) {
  DoorFleet fleet({.nodes = 1});
  for (auto _ : state) {
    fleet.start(0);
    fleet.run_until([&] { return fleet.first_text_ns(0) != 0; });
    state.SetIterationTime(static_cast<double>(fleet.first_text_ns(0) - fleet.started_ns(0)) / 1e9);
    fleet.stop_all();
  }
}
BENCHMARK(BM_DoorStartToFirstText)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_IdleNodes(benchmark::State& state) {
  const int nodes = static_cast<int>(state.range(0));
  const int seconds = 10;
  for (auto _ : state) {
    DoorFleet fleet({.nodes = nodes});
    long host_before_kib = testing_support::resident_kib(getpid());
    for (int node = 0; node < nodes; ++node) fleet.start(static_cast<uint16_t>(node));
    fleet.run_until([&] { return fleet.count_at_menu() == nodes; });
    // Let the last start-up work settle before the idle window opens.
    fleet.run_for(500);
    long host_after_kib = testing_support::resident_kib(getpid());
    std::vector<int> pids = fleet.door_pids();
    std::vector<double> door_before;
    for (int pid : pids) door_before.push_back(testing_support::cpu_seconds(pid));
    double host_before = testing_support::own_cpu_seconds();

    fleet.run_for(seconds * 1000);

    double host_cpu = testing_support::own_cpu_seconds() - host_before;
    double doors_cpu = 0;
    long door_kib_total = 0;
    for (size_t i = 0; i < pids.size(); ++i) {
      doors_cpu += testing_support::cpu_seconds(pids[i]) - door_before[i];
      door_kib_total += testing_support::resident_kib(pids[i]);
    }
    state.SetIterationTime(seconds);
    state.counters["host_cpu_ms"] = host_cpu * 1000;
    state.counters["doors_cpu_ms"] = doors_cpu * 1000;
    state.counters["door_rss_kib"] = pids.empty() ? 0.0 : static_cast<double>(door_kib_total) / pids.size();
    state.counters["host_rss_kib_per_node"] = static_cast<double>(host_after_kib - host_before_kib) / nodes;
    state.counters["host_rss_kib"] = static_cast<double>(host_after_kib);
    state.counters["doors"] = static_cast<double>(pids.size());
    fleet.stop_all();
  }
}
BENCHMARK(BM_IdleNodes)->Arg(64)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
