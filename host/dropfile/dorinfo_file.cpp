// DORINFOn.DEF, 13 lines; n in the file's name, when it is a number, is the
// node (DORINFO1.DEF: node 1). Lines read:
//
//   line 4   comm port: COM0 is the local console, COM1 and up a serial
//            port (both: the caller is on standard input and output)
//   line 7   the caller's first name
//   line 8   the caller's last name (may be blank); the name is both
//   line 10  graphics: 0 plain, any other value ANSI (1 or 2, by BBS)
//   line 11  security (access) level
//   line 12  minutes left this call
//
// The file must reach line 12, the time left.
#include "host/dropfile/drop_file.h"
#include "host/dropfile/drop_file_lines.h"

#include <climits>

namespace host {

DropFileInfo parse_dorinfo(std::string_view text, const std::string& origin, std::optional<int> node) {
  DropFileLines lines(text, origin);
  DropFileInfo info;
  info.format = DropFormat::kDorinfo;
  lines.require(12, "time left");
  std::optional<CallerLine> port = lines.com_port(4);
  if (!port) lines.fail(4, "no comm port (COM0 local, COM1 and up a serial port)");
  info.line = *port;
  std::string first = printable_name(lines.text(7));
  std::string last = printable_name(lines.text(8));
  info.name = first.empty() || last.empty() ? first + last : first + " " + last;
  if (info.name.empty()) lines.fail(7, "no caller name");
  info.ansi = lines.number(10, "graphics mode", INT_MIN, INT_MAX).value_or(0) != 0;
  info.security_level = static_cast<int>(lines.number(11, "security level", 0, kLargestSecurityLevel).value_or(0));
  if (auto minutes = lines.number(12, "time left in minutes", 0, kLargestMinutesLeft)) info.seconds_left = *minutes * 60;
  if (node) {
    info.node = *node;
    info.node_given = true;
  }
  return info;
}

}  // namespace host
