// A door for measuring the host from the door's side: it attaches, pins
// itself to the CPU named by its argument (when given and allowed), then for
// every input line N it makes N message-waiting calls on its input channel
// and answers with one text, the nanoseconds they took in all. It ends at
// the stop message. With --greet it only sends the text "ready" once
// attached and waits for the stop (a host's start with the least door).
//
//   link_bench_door [CPU]        (run by a DoorHost, like any door)
//   link_bench_door --greet
#include <sched.h>
#include <time.h>

#include <cstdlib>
#include <iostream>
#include <string_view>

#include "hostlink/hostlink.h"
#include "platform/process_machine.h"

namespace {

long long now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  const bool greet = argc > 1 && std::string_view(argv[1]) == "--greet";
  if (argc > 1 && !greet) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    CPU_SET(std::atoi(argv[1]), &cpus);
    (void)sched_setaffinity(0, sizeof cpus, &cpus);
  }
  platform::ProcessMachine process(std::cout);
  hostlink::HostLink link(process.machine());
  try {
    link.host_attach();
    const uint16_t channel = link.context().input_channel;
    if (greet) {
      link.host_printf("ready");
      char line[2];
      for (;;) link.host_read_line(line, 1);
    }
    for (;;) {
      char line[16] = "";
      link.host_read_line(line, sizeof line - 1);
      const long calls = std::atol(line);
      const long long start = now_ns();
      for (long i = 0; i < calls; ++i) link.host_message_waiting(channel);
      link.host_printf("%lld", now_ns() - start);
    }
  } catch (const hostlink::DoorEnd& end) {
    return end.code;
  }
}
