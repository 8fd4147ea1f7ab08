// A test door run as a child by test-parent-door: it says which arguments
// and which activity text it got, reads one line, echoes it and ends.
#include <iostream>
#include <string>

#include "hostlink/hostlink.h"
#include "platform/process_machine.h"

int main(int argc, char** argv) {
  platform::ProcessMachine process(std::cout);
  hostlink::HostLink link(process.machine());
  try {
    link.host_attach();
    std::string arguments;
    for (int i = 1; i < argc; ++i) arguments += (i > 1 ? "|" : "") + std::string(argv[i]);
    const std::string activity = link.memory().read_text(
        link.context().node_entry.plus(hostlink::node_entry::kActivity), hostlink::node_entry::kActivityLength);
    link.host_printf("\rchild: node %u, arguments %s, activity %s", link.context().node_number, arguments.c_str(),
                     activity.c_str());
    char line[40];
    link.host_read_line(line, sizeof line - 1);
    link.host_printf("\rchild read %s", line);
  } catch (const hostlink::DoorEnd& end) {
    return end.code;
  }
  return 0;
}
