// DOOR32.SYS, 11 lines:
//
//   line 1   comm type: 0 local, 1 serial, 2 telnet (a socket)
//   line 2   comm or socket handle (read for comm type 2 only)
//   line 3   baud rate          line 4  the BBS program's name
//   line 5   user record number line 6  the caller's real name
//   line 7   the caller's alias line 8  security level
//   line 9   minutes left       line 10 emulation: 0 plain, 1 ANSI,
//   line 11  node number                2 Avatar, 3 RIP, 4 Max Graphics
//
// An emulation other than 0 (also an odd one) counts as ANSI. Comm type 2
// needs a handle; whether it is an open socket is the session's check.
#include <climits>

#include "host/dropfile/drop_file.h"
#include "host/dropfile/drop_file_lines.h"

namespace host {

DropFileInfo parse_door32(std::string_view text, const std::string& origin) {
  DropFileLines lines(text, origin);
  DropFileInfo info;
  info.format = DropFormat::kDoor32;
  std::optional<int64_t> comm = lines.number(1, "comm type", 0, 2);
  if (!comm) lines.fail(1, "no comm type (0 local, 1 serial, 2 telnet)");
  lines.require(11, "node number");
  info.line = *comm == 0 ? CallerLine::kLocal : *comm == 1 ? CallerLine::kSerial : CallerLine::kSocket;
  if (info.line == CallerLine::kSocket) {
    std::optional<int64_t> handle = lines.number(2, "socket handle", 0, INT_MAX);
    if (!handle) lines.fail(2, "no socket handle");
    info.handle = static_cast<int>(*handle);
  }
  std::string alias = printable_name(lines.text(7));
  info.name = alias.empty() ? printable_name(lines.text(6)) : alias;
  if (info.name.empty()) lines.fail(7, "no caller name (neither an alias on line 7 nor a real name on line 6)");
  info.security_level = static_cast<int>(lines.number(8, "security level", 0, kLargestSecurityLevel).value_or(0));
  if (auto minutes = lines.number(9, "time left in minutes", 0, kLargestMinutesLeft)) info.seconds_left = *minutes * 60;
  info.ansi = lines.number(10, "emulation", INT_MIN, INT_MAX).value_or(1) != 0;
  if (auto node = lines.number(11, "node number", 1, kLargestNode)) {
    info.node = static_cast<int>(*node);
    info.node_given = true;
  }
  return info;
}

}  // namespace host
