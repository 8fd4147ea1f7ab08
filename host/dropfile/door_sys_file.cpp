// DOOR.SYS: the original form of 31 lines, the long form of 52, and the
// shorter files of some BBS programs, which end after line 20 or so. Lines
// read:
//
//   line 1   comm port: COM0: is the local console, COM1: and up a serial
//            port (both: the caller is on standard input and output)
//   line 4   node number
//   line 10  the caller's full name
//   line 15  security level
//   line 18  seconds left this call (when line 19 gives no minutes)
//   line 19  minutes left this call
//   line 20  graphics mode: GR is ANSI, NG (and 7E) plain
//   line 21  screen lines (the page length)
//   line 36  the caller's alias (the long form only)
//
// The file must reach line 20, the graphics mode.
#include "host/dropfile/drop_file.h"
#include "host/dropfile/drop_file_lines.h"

namespace host {
DropFileInfo parse_door_sys(std::string_view text, const std::string& origin) {
  DropFileLines lines(text, origin);
  DropFileInfo info;
  info.format = DropFormat::kDoorSys;
  std::optional<CallerLine> port = lines.com_port(1);
  if (!port) lines.fail(1, "no comm port (COM0: local, COM1: and up a serial port)");
  info.line = *port;
  lines.require(20, "graphics mode");
  if (auto node = lines.number(4, "node number", 1, kLargestNode)) {
    info.node = static_cast<int>(*node);
    info.node_given = true;
  }
  std::string alias = lines.count() >= 52 ? printable_name(lines.text(36)) : std::string();
  info.name = alias.empty() ? printable_name(lines.text(10)) : alias;
  if (info.name.empty()) lines.fail(10, "no caller name");
  info.security_level = static_cast<int>(lines.number(15, "security level", 0, kLargestSecurityLevel).value_or(0));
  std::optional<int64_t> seconds = lines.number(18, "time left in seconds", 0, kLargestMinutesLeft * 60);
  if (auto minutes = lines.number(19, "time left in minutes", 0, kLargestMinutesLeft)) {
    info.seconds_left = *minutes * 60;
  } else {
    info.seconds_left = seconds;
  }
  info.ansi = starts_with_folded(lines.text(20), "GR");
  if (auto rows = lines.number(21, "screen lines", 0, 255)) info.screen_lines = static_cast<int>(*rows);
  return info;
}

}  // namespace host
