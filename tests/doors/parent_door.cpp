// A test door that starts a child door with run_door and goes on after it.
//
//   test-parent-door [COMMAND LINE]      (default: "test-child-door hello world")
//
// It sets the node's activity text to "lobby", says so, runs the child,
// reports the child's program index (or the failure) and the activity text
// it finds afterwards, then reads one line and echoes it.
#include <cstdio>
#include <iostream>
#include <string>

#include "hostlink/hostlink.h"
#include "platform/process_machine.h"

int main(int argc, char** argv) {
  platform::ProcessMachine process(std::cout);
  hostlink::HostLink link(process.machine());
  try {
    link.host_attach();
    platform::Memory& memory = link.memory();
    const platform::FarAddress activity = link.context().node_entry.plus(hostlink::node_entry::kActivity);
    memory.write_text(activity.linear(), "lobby");
    link.host_printf("\rparent: starting");
    const std::string command = argc > 1 ? argv[1] : "test-child-door hello world";
    const int child = link.run_door(command.c_str(), 0);
    const std::string after = memory.read_text(activity, hostlink::node_entry::kActivityLength);
    if (child < 0) {
      link.host_printf("\rparent: start failed, activity %s", after.c_str());
    } else {
      link.host_printf("\rparent: child %s ended, activity %s", child > 0 ? "program" : "zero", after.c_str());
    }
    char line[40];
    link.host_read_line(line, sizeof line - 1);
    link.host_printf("\rparent read %s", line);
  } catch (const hostlink::DoorEnd& end) {
    return end.code;
  }
  return 0;
}
