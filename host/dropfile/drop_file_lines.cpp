/*
 * Cuts the text of a drop file into trimmed lines and reads single fields out of them by line
 * number. The constructor splits once; number() and com_port() fetch their line through text(),
 * where a line past the end reads as an empty one. A refused value ends in fail(), which throws.
 * The lines are views into the constructor's text, so that text must outlive the object.
 */
#include "host/dropfile/drop_file_lines.h"

#include <cctype>
#include <charconv>

#include "host/dropfile/drop_file.h"
#include "host/terminal/blank_trim.h"

namespace host {

// Empty lines keep their place, because fields are found by line number: "a", CR LF, CR LF, "b"
// gives three entries. A line end after the "b" adds no fourth.
std::vector<std::string_view> split_drop_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find_first_of("\r\n");
    lines.push_back(trim_blanks(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    size_t next = end + 1;
    if (text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;  // CR LF is one end
    text.remove_prefix(next);
  }
  return lines;
}

std::string printable_name(std::string_view text) {
  std::string name;
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) name.push_back(c);
  }
  // Trimmed after the filter, so that a blank behind a dropped control byte goes too.
  return std::string(trim_blanks(name));
}

bool starts_with_folded(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

DropFileLines::DropFileLines(std::string_view text, std::string origin)
    : lines_(split_drop_lines(text)), origin_(std::move(origin)) {}

std::string_view DropFileLines::text(size_t line) const {
  return line >= 1 && line <= lines_.size() ? lines_[line - 1] : std::string_view();
}

std::optional<int64_t> DropFileLines::number(size_t line, const char* field, int64_t lowest, int64_t highest) const {
  std::string_view value = text(line);
  size_t digits = value.size() > 0 && (value[0] == '-' || value[0] == '+') ? 1 : 0;
  while (digits < value.size() && std::isdigit(static_cast<unsigned char>(value[digits]))) ++digits;
  std::string_view number_text = value.substr(0, digits);
  // from_chars takes a leading '-' but no '+'.
  if (!number_text.empty() && number_text[0] == '+') number_text.remove_prefix(1);
  if (number_text.empty() || number_text == "-") return std::nullopt;
  int64_t number = 0;
  auto [end, error] = std::from_chars(number_text.data(), number_text.data() + number_text.size(), number);
  // Digits too many for 64 bits set `error` and leave `number` at 0, which the range check alone
  // could let pass.
  if (error != std::errc() || number < lowest || number > highest) {
    fail(line, std::string("the ") + field + " " + std::string(number_text) + " does not fit (" +
                   std::to_string(lowest) + " to " + std::to_string(highest) + ")");
  }
  return number;
}

std::optional<CallerLine> DropFileLines::com_port(size_t line) const {
  std::string_view port = text(line);
  if (!starts_with_folded(port, "COM")) return std::nullopt;
  std::string_view digits = port.substr(3);
  if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits[0]))) return std::nullopt;
  size_t count = 0;
  while (count < digits.size() && std::isdigit(static_cast<unsigned char>(digits[count]))) ++count;
  // "COM0:" and "COM00" have only zeros here; "COM10" has a 1 and is a serial port.
  bool zero = digits.substr(0, count).find_first_not_of('0') == std::string_view::npos;
  return zero ? CallerLine::kLocal : CallerLine::kSerial;
}

void DropFileLines::require(size_t lines, const char* last_field) const {
  if (lines_.size() < lines) {
    fail(lines_.size() + 1, "the file ends after " + std::to_string(lines_.size()) + " lines, before the " +
                                last_field + " on line " + std::to_string(lines));
  }
}

void DropFileLines::fail(size_t line, const std::string& what) const {
  throw DropFileError(origin_ + ": line " + std::to_string(line) + ": " + what);
}

}  // namespace host
