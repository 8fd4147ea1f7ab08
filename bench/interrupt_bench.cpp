// The cost of one interrupt to the host, measured from the door's side:
//
//   BM_InterruptInProcess       the door's machine calling the host core in
//                               the same process.
//   BM_InterruptHostLoop        a real door process (link_bench_door) under
//                               the real host's door management: DoorHost on
//                               a libuv loop in this process, the frame
//                               through its poll handle, the core and the
//                               reply.
//   BM_BareSocketpairRoundTrip  the floor: the same frame sizes over a
//                               socketpair to a child that only echoes.
//
// Each across-process iteration is a batch of kBatch message-waiting calls
// timed by the calling side; the iteration time is one round trip. Both
// across-process benchmarks put the serving side on one CPU and the calling
// side on another, the same pair for both (bench/pinning.h), so their ratio
// within one run compares like with like.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "bench/pinning.h"
#include "host/core/in_process_host.h"
#include "hostlink/layout.h"
#include "platform/clock.h"
#include "platform/link_protocol.h"
#include "platform/machine.h"
#include "tests/support/door_fleet.h"

namespace {

constexpr int kBatch = 2000;

long long now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

void BM_InterruptInProcess(benchmark::State& state) {
  host::InProcessHost host;
  host.configure_node(0, {.name = "Bench"});
  int slot = host.open_program(0, "bench");
  platform::SystemClock clock;
  std::ostringstream console;
  platform::Machine machine(host.memory(), clock, &host.port(slot), host.data_segment(slot), console);
  for (auto _ : state) {
    platform::Registers registers;
    registers.set_ah(hostlink::kServiceMessageWaiting);
    registers.dx = 2;
    machine.interrupt(platform::kHostInterrupt, registers);
    benchmark::DoNotOptimize(registers.ax);
  }
}
BENCHMARK(BM_InterruptInProcess);

void BM_InterruptHostLoop(benchmark::State& state) {
  const bench::CpuPair cpus = bench::bench_cpu_pair();
  bench::ScopedPin pin(cpus.host);
  testing_support::DoorFleet fleet({.nodes = 1, .walk_to_menu = false});
  std::string answer;
  fleet.on_text = [&](uint16_t, std::string_view text) { answer.assign(text); };
  fleet.start(0, {testing_support::DoorFleet::program("link_bench_door"), std::to_string(cpus.door)});
  for (auto _ : state) {
    answer.clear();
    fleet.type(0, std::to_string(kBatch));
    fleet.run_until([&] { return !answer.empty(); });
    state.SetIterationTime(std::stod(answer) / 1e9 / kBatch);
  }
  fleet.stop_all();
  state.counters["pinned"] = cpus.pinned();
}
BENCHMARK(BM_InterruptHostLoop)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

void BM_BareSocketpairRoundTrip(benchmark::State& state) {
  const bench::CpuPair cpus = bench::bench_cpu_pair();
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  pid_t server = fork();
  if (server == 0) {
    close(pair[0]);
    bench::ScopedPin pin(cpus.host);
    uint8_t frame[platform::kRequestFrameSize];
    while (recv(pair[1], frame, sizeof frame, 0) == static_cast<ssize_t>(sizeof frame)) {
      send(pair[1], frame, platform::kReplyFrameSize, 0);
    }
    _exit(0);
  }
  close(pair[1]);
  {
    bench::ScopedPin pin(cpus.door);
    uint8_t frame[platform::kRequestFrameSize] = {};
    uint8_t reply[platform::kReplyFrameSize];
    for (auto _ : state) {
      const long long start = now_ns();
      for (int i = 0; i < kBatch; ++i) {
        send(pair[0], frame, sizeof frame, 0);
        benchmark::DoNotOptimize(recv(pair[0], reply, sizeof reply, 0));
      }
      state.SetIterationTime(static_cast<double>(now_ns() - start) / 1e9 / kBatch);
    }
  }
  close(pair[0]);
  waitpid(server, nullptr, 0);
  state.counters["pinned"] = cpus.pinned();
}
BENCHMARK(BM_BareSocketpairRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
