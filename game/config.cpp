// The configuration file "talvo.cfg": a small reader of key lines.
//
// The file is read in pieces of at most 79 bytes (see text_pieces.h), each
// taken as a line. A line whose first byte is an ASCII letter or digit is a
// key line; every other line is a comment. A key line is cut at its first
// CR or LF and split into words at blanks (byte 32 only; runs of blanks are
// one separator). Its first word is the key, matched without regard to the
// case of ASCII letters. The value begins at the first later word that
// begins with an ASCII letter or digit and runs to the end of the line, its
// words joined by one blank. Only the first line with a matching key counts.
//
// Failures end the door with exit code 0 and one text to the caller:
//   the file cannot be opened          "\rError opening file %s" (the path)
//   no line with the key               "\rAn Error in Application Notify Sysop!"
// The same second text answers a matching line that has no value (the key
// alone, or only punctuation after it) and a value longer than the field
// takes (PASSWORD: 24 characters): a cut password would silently differ
// from the one the sysop wrote, and an empty one is no password.
#include <string>
#include <string_view>
#include <vector>

#include "game/game_parts.h"
#include "game/text_pieces.h"

namespace game {

namespace {

constexpr const char* kConfigFile = "talvo.cfg";
constexpr const char* kPasswordKey = "PASSWORD";
constexpr const char* kOpenError = "\rError opening file %s";
constexpr const char* kKeyError = "\rAn Error in Application Notify Sysop!";

bool is_ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::vector<std::string_view> blank_separated_words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < line.size()) {
    if (line[at] == ' ') {
      ++at;
      continue;
    }
    size_t end = line.find(' ', at);
    if (end == std::string_view::npos) end = line.size();
    words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

enum class LineMatch { kOtherLine, kValue, kNoValue };

// Looks at one line of the file for `key`; fills `value` on kValue.
LineMatch match_key_line(std::string_view line, std::string_view key, std::string& value) {
  if (line.empty() || !is_ascii_alnum(line[0])) return LineMatch::kOtherLine;
  line = line.substr(0, line.find_first_of("\r\n"));
  const std::vector<std::string_view> words = blank_separated_words(line);
  if (!equal_ignoring_ascii_case(words[0], key)) return LineMatch::kOtherLine;
  size_t first = 1;
  while (first < words.size() && !is_ascii_alnum(words[first][0])) ++first;
  if (first == words.size()) return LineMatch::kNoValue;
  value.assign(words[first]);
  for (size_t i = first + 1; i < words.size(); ++i) {
    value += ' ';
    value.append(words[i]);
  }
  return LineMatch::kValue;
}

}  // namespace

std::string find_config_value(Door& door, const std::string& path, std::string_view key, size_t most_length) {
  std::string value;
  {
    TextPieces file(path);
    if (!file.is_open()) {
      door.link.host_printf(kOpenError, path.c_str());
      door_exit(0);
    }
    std::string line;
    LineMatch match = LineMatch::kOtherLine;
    while (match == LineMatch::kOtherLine && file.next(line)) match = match_key_line(line, key, value);
    if (match == LineMatch::kValue && value.size() <= most_length) return value;
  }  // closed before the door ends
  door.link.host_printf("%s", kKeyError);
  door_exit(0);
}

void read_config(Door& door, std::string_view data_dir) {
  const std::string path = std::string(data_dir) + kConfigFile;
  door.config.password = find_config_value(door, path, kPasswordKey, DoorConfig::kPasswordLength);
  door.config.data_dir = data_dir;
}

}  // namespace game
