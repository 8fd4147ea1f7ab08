// The lines of a drop file, and the checked reading of their fields that
// every format's reader shares.
//
//   DropFileLines lines(text, "/bbs/DOOR.SYS");
//   lines.require(20, "the graphics mode");          // too short: error
//   std::string_view name = lines.text(10);
//   std::optional<int64_t> level = lines.number(15, "security level", 0, 65535);
//   std::optional<CallerLine> port = lines.com_port(1);       // "COM1:"
//
// Lines count from 1. A line end is CR LF, LF or a lone CR; blanks and tabs
// around a line are not part of it. number() takes the number at the start
// of the line (followed by anything); a line with no number there gives
// nothing, and a number outside [lowest, highest], also one too long for
// 64 bits, is a DropFileError naming the file, the line and the field.
#ifndef TALVO_HOST_DROPFILE_DROP_FILE_LINES_H_
#define TALVO_HOST_DROPFILE_DROP_FILE_LINES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/dropfile/drop_file.h"

namespace host {

class DropFileLines {
 public:
  DropFileLines(std::string_view text, std::string origin);

  size_t count() const { return lines_.size(); }
  std::string_view text(size_t line) const;
  std::optional<int64_t> number(size_t line, const char* field, int64_t lowest, int64_t highest) const;
  // A comm port such as "COM0:", "COM1" or "com2:": COM0 is the local
  // console, any other a serial port; nothing when the line names none.
  std::optional<CallerLine> com_port(size_t line) const;
  // The file must have at least `lines` lines; `last_field` names the field
  // of the last one in the error.
  void require(size_t lines, const char* last_field) const;
  [[noreturn]] void fail(size_t line, const std::string& what) const;

 private:
  std::vector<std::string_view> lines_;
  std::string origin_;
};

// The lines of `text` (CR LF, LF or CR ends), each without the blanks and
// tabs around it.
std::vector<std::string_view> split_drop_lines(std::string_view text);

// A name as the door may show it: control bytes (a stray CR, an ESC) would
// reach the caller's terminal inside the door's texts, so they are dropped,
// and so are the blanks around it.
std::string printable_name(std::string_view text);

// True when `text` begins with `prefix`, ignoring the case of letters.
bool starts_with_folded(std::string_view text, std::string_view prefix);

}  // namespace host

#endif  // TALVO_HOST_DROPFILE_DROP_FILE_LINES_H_
