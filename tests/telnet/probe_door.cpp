// A door for the host's tests: it shows what the host's tables say about
// its caller, so a test can see what the host put there.
//
//   probe_door          attaches, sends "\rprobe ready", then for each line:
//     "quit"            ends with exit code 0
//     "hold"            sends "\rholding", then stops reading and ignores the
//                       stop message (the host must kill it)
//     "minutes"         "\rminutes=M|": the host's answer to a value request
//                       (the caller's minutes left)
//     "key"             tells the host that the next answer is one key,
//                       then "\rkey=L|" with the line it gets
//     anything else     "\rname=N ansi=A width=W sysop=S line=L|"
// A stop message from the host ends it at once (exit code 0).
#include <unistd.h>

#include <cstring>
#include <iostream>

#include "hostlink/hostlink.h"
#include "hostlink/layout.h"
#include "platform/process_machine.h"

int main() {
  platform::ProcessMachine process(std::cout);
  hostlink::HostLink link(process.machine());
  try {
    link.host_attach();
    link.host_printf("\rprobe ready");
    char line[80];
    for (;;) {
      link.host_read_line(line, 79);
      if (std::strcmp(line, "quit") == 0) return 0;
      if (std::strcmp(line, "hold") == 0) {
        link.host_printf("\rholding");
        for (;;) pause();
      }
      if (std::strcmp(line, "minutes") == 0) {
        link.host_printf("\rminutes=%u|", link.host_request_value());
        continue;
      }
      if (std::strcmp(line, "key") == 0) {
        link.host_service_8(1);
        link.host_read_line(line, 79);
        link.host_printf("\rkey=%s|", line);
        continue;
      }
      link.host_printf("\rname=%s ansi=%d width=%u sysop=%d line=%s|", link.caller_name().c_str(),
                       link.ansi() ? 1 : 0, link.screen_width(),
                       (link.caller_flags() & hostlink::user_entry::kSysopFlag) != 0 ? 1 : 0, line);
    }
  } catch (const hostlink::DoorEnd& end) {
    return end.code;
  }
}
