// The cost of one interrupt to the host: in-process (the door's machine
// calling the host core under its lock), across processes (a frame over the
// link socket to a host process and its reply), and beside them a bare
// socketpair round trip of the same frame sizes with no host behind it.
//
// Each across-process benchmark forks a small server: the benchmark itself
// plays the door.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "host/core/host_core.h"
#include "host/core/in_process_host.h"
#include "hostlink/layout.h"
#include "platform/clock.h"
#include "platform/link_protocol.h"
#include "platform/machine.h"
#include "platform/socket_host_port.h"

namespace {

platform::Registers message_waiting_request() {
  platform::Registers registers;
  registers.set_ah(hostlink::kServiceMessageWaiting);
  registers.dx = 2;
  return registers;
}

void BM_InterruptInProcess(benchmark::State& state) {
  host::InProcessHost host;
  host.configure_node(0, {.name = "Bench"});
  int slot = host.open_program(0, "bench");
  platform::SystemClock clock;
  std::ostringstream console;
  platform::Machine machine(host.memory(), clock, &host.port(slot), host.data_segment(slot), console);
  for (auto _ : state) {
    platform::Registers registers = message_waiting_request();
    machine.interrupt(platform::kHostInterrupt, registers);
    benchmark::DoNotOptimize(registers.ax);
  }
}
BENCHMARK(BM_InterruptInProcess);

class NullEvents : public host::HostEvents {
 public:
  void text(uint16_t, std::string_view) override {}
  void reply(int, const platform::Registers&) override {}
};

// Forks a server on one end of a SOCK_SEQPACKET pair. `serve` runs in the
// child until the other end closes.
template <typename Serve>
pid_t fork_server(int& door_end, Serve serve) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(pair[0]);
    serve(pair[1]);
    _exit(0);
  }
  close(pair[1]);
  door_end = pair[0];
  return pid;
}

void BM_InterruptAcrossProcesses(benchmark::State& state) {
  int door_end = -1;
  pid_t server = fork_server(door_end, [](int fd) {
    platform::Memory memory;
    NullEvents events;
    host::HostCore core(memory, events, {.node_count = 1});
    core.configure_node(0, {.name = "Bench"});
    int slot = core.open_program(0, "bench");
    uint8_t frame[platform::kRequestFrameSize];
    while (recv(fd, frame, sizeof frame, 0) == static_cast<ssize_t>(sizeof frame)) {
      platform::Registers registers = platform::decode_registers(frame + 2);
      core.service(slot, frame[0], registers);
      uint8_t reply[platform::kReplyFrameSize];
      platform::encode_registers(registers, reply);
      send(fd, reply, sizeof reply, 0);
    }
  });
  {
    platform::SocketHostPort port{platform::UniqueFd(door_end)};
    for (auto _ : state) {
      platform::Registers registers = message_waiting_request();
      port.interrupt(platform::kHostInterrupt, registers);
      benchmark::DoNotOptimize(registers.ax);
    }
  }
  waitpid(server, nullptr, 0);
}
BENCHMARK(BM_InterruptAcrossProcesses)->UseRealTime();

void BM_BareSocketpairRoundTrip(benchmark::State& state) {
  int door_end = -1;
  pid_t server = fork_server(door_end, [](int fd) {
    uint8_t frame[platform::kRequestFrameSize];
    while (recv(fd, frame, sizeof frame, 0) == static_cast<ssize_t>(sizeof frame)) {
      send(fd, frame, platform::kReplyFrameSize, 0);
    }
  });
  uint8_t frame[platform::kRequestFrameSize] = {};
  uint8_t reply[platform::kReplyFrameSize];
  for (auto _ : state) {
    send(door_end, frame, sizeof frame, 0);
    benchmark::DoNotOptimize(recv(door_end, reply, sizeof reply, 0));
  }
  close(door_end);
  waitpid(server, nullptr, 0);
}
BENCHMARK(BM_BareSocketpairRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
