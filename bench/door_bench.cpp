// What a door's start and an idle door cost:
//
//   BM_DoorStart               `vindel-host play --raw -- talvo DATADIR/`
//                              spawned, to the first byte of the door's
//                              first text on its standard output; the door
//                              confined, through the sandbox launcher.
//   BM_DoorStartUnconfined     the same with --no-sandbox: what the
//                              sandbox costs a door's start.
//   BM_HostStartLeastDoor      the same host with link_bench_door --greet,
//                              a door that only attaches and says "ready":
//                              the host's own start and the attach.
//   BM_SpawnFloor              the floor: spawn_floor, two bare process
//                              spawns and one frame, to its one byte.
//   BM_DoorStartToFirstText    inside one process: from DoorHost's
//                              start_door() to the door's first text.
//   BM_IdleNodes               64 doors on one DoorHost, all waiting at the
//                              main menu, for 10 seconds: the host's CPU time
//                              (getrusage of this process, which is the host)
//                              and the doors' (from /proc), the resident
//                              memory of one door and of the host per node.
//
// The figures of BM_IdleNodes are its counters; its iteration time is the
// 10 seconds it waited.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/door_fleet.h"
#include "tests/support/temp_data_dir.h"

extern char** environ;

namespace {

using testing_support::DoorFleet;

// Spawns `argv` with pipes on its standard input and output (standard error
// to /dev/null) and returns the nanoseconds until the first byte on its
// output, or -1. Then hangs up (closes its input), reads its output to the
// end and waits for it.
double first_output_ns(const std::vector<std::string>& argv) {
  int input[2], output[2];
  if (pipe2(input, O_CLOEXEC) != 0) return -1;
  if (pipe2(output, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> words = argv;
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  timespec start{}, first{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);
  close(output[1]);
  double elapsed = -1;
  char byte;
  if (spawned == 0) {
    pollfd ready{output[0], POLLIN, 0};
    if (poll(&ready, 1, 30000) == 1 && read(output[0], &byte, 1) == 1) {
      clock_gettime(CLOCK_MONOTONIC, &first);
      elapsed = static_cast<double>(first.tv_sec - start.tv_sec) * 1e9 + static_cast<double>(first.tv_nsec - start.tv_nsec);
    }
  }
  close(input[1]);
  char rest[4096];
  while (spawned == 0 && read(output[0], rest, sizeof rest) > 0) {
  }
  close(output[0]);
  if (spawned == 0) waitpid(pid, nullptr, 0);
  return elapsed;
}

void time_first_output(benchmark::State& state, const std::vector<std::string>& argv) {
  for (auto _ : state) {
    double ns = first_output_ns(argv);
    if (ns < 0) {
      state.SkipWithError(("no output from " + argv[0]).c_str());
      return;
    }
    state.SetIterationTime(ns / 1e9);
  }
}

std::vector<std::string> play_command(const std::vector<std::string>& door) {
  std::vector<std::string> argv = {DoorFleet::program("vindel-host"), "play", "--raw", "--plain", "--name", "Bench", "--"};
  argv.insert(argv.end(), door.begin(), door.end());
  return argv;
}

void BM_DoorStart(benchmark::State& state) {
  testing_support::TempDataDir data;
  data.write_basics("bench");
  time_first_output(state, play_command({DoorFleet::program("talvo"), data.prefix()}));
}
BENCHMARK(BM_DoorStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_DoorStartUnconfined(benchmark::State& state) {
  testing_support::TempDataDir data;
  data.write_basics("bench");
  std::vector<std::string> argv = play_command({DoorFleet::program("talvo"), data.prefix()});
  argv.insert(argv.begin() + 2, "--no-sandbox");
  time_first_output(state, argv);
}
BENCHMARK(BM_DoorStartUnconfined)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_HostStartLeastDoor(benchmark::State& state) {
  time_first_output(state, play_command({DoorFleet::program("link_bench_door"), "--greet"}));
}
BENCHMARK(BM_HostStartLeastDoor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SpawnFloor(benchmark::State& state) {
  time_first_output(state, {DoorFleet::program("spawn_floor")});
}
BENCHMARK(BM_SpawnFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_DoorStartToFirstText(benchmark::State& state) {
  DoorFleet fleet({.nodes = 1});
  for (auto _ : state) {
    fleet.start(0);
    fleet.run_until([&] { return fleet.first_text_ns(0) != 0; });
    state.SetIterationTime(static_cast<double>(fleet.first_text_ns(0) - fleet.started_ns(0)) / 1e9);
    fleet.stop_all();
  }
}
BENCHMARK(BM_DoorStartToFirstText)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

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
BENCHMARK(BM_IdleNodes)->Arg(64)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(1);

}  // namespace

BENCHMARK_MAIN();
