// A door for the control socket's tests: it tells the host what it is doing
// through status texts, the way a door shows the sysop its callers.
//
//   status_door     attaches, sends the status text "In the lobby", then
//                   "\rlobby ready"; for each line:
//     "quit"        ends with exit code 0
//     "minutes"     asks the host for the minutes left, then "\rminutes=N|"
//     "wait"        waits 3 seconds for a line (taken as nothing), then
//                   "\rwaited|"
//     TEXT          sends TEXT as its status text, then "\rstatus=TEXT|"
// A stop message from the host ends it at once (exit code 0).
#include <cstring>
#include <iostream>

#include "hostlink/hostlink.h"
#include "platform/process_machine.h"

int main() {
  platform::ProcessMachine process(std::cout);
  hostlink::HostLink link(process.machine());
  try {
    link.host_attach();
    link.host_status("In the lobby");
    link.host_printf("\rlobby ready");
    char line[80];
    for (;;) {
      link.host_read_line(line, 79);
      if (std::strcmp(line, "quit") == 0) return 0;
      if (std::strcmp(line, "minutes") == 0) {
        link.host_printf("\rminutes=%u|", static_cast<unsigned>(link.host_request_value()));
        continue;
      }
      if (std::strcmp(line, "wait") == 0) {
        link.host_read_line_timed(line, 79, 3);
        link.host_printf("\rwaited|");
        continue;
      }
      link.host_status(line);
      link.host_printf("\rstatus=%s|", line);
    }
  } catch (const hostlink::DoorEnd& end) {
    return end.code;
  }
}
