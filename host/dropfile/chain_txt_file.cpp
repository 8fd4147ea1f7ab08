// CHAIN.TXT, 31 lines; it names no node. Lines read:
//
//   line 2   the caller's alias (handle)
//   line 3   the caller's real name
//   line 10  screen lines
//   line 11  security level
//   line 14  ANSI: 1 yes, 0 no
//   line 16  seconds left this call
//   line 22  comm port: 0 the local console, any other a serial port (both:
//            the caller is on standard input and output)
//
// The file must reach line 22, the comm port.
#include "host/dropfile/drop_file.h"
#include "host/dropfile/drop_file_lines.h"

#include <climits>

namespace host {

DropFileInfo parse_chain_txt(std::string_view text, const std::string& origin) {
  DropFileLines lines(text, origin);
  DropFileInfo info;
  info.format = DropFormat::kChainTxt;
  lines.require(22, "comm port");
  std::string alias = printable_name(lines.text(2));
  info.name = alias.empty() ? printable_name(lines.text(3)) : alias;
  if (info.name.empty()) lines.fail(2, "no caller name (neither an alias on line 2 nor a real name on line 3)");
  if (auto rows = lines.number(10, "screen lines", 0, 255)) info.screen_lines = static_cast<int>(*rows);
  info.security_level = static_cast<int>(lines.number(11, "security level", 0, kLargestSecurityLevel).value_or(0));
  info.ansi = lines.number(14, "ANSI flag", INT_MIN, INT_MAX).value_or(0) != 0;
  info.seconds_left = lines.number(16, "time left in seconds", 0, kLargestMinutesLeft * 60);
  std::optional<int64_t> port = lines.number(22, "comm port", 0, 255);
  if (!port) lines.fail(22, "no comm port (0 local, 1 and up a serial port)");
  info.line = *port == 0 ? CallerLine::kLocal : CallerLine::kSerial;
  return info;
}

}  // namespace host
