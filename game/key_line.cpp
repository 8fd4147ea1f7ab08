// Reading one key line of a key-line file.
#include "game/key_line.h"

#include <vector>

namespace game {

namespace {

bool is_ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The words of the line, none empty.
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

}  // namespace

KeyLineMatch match_key_line(std::string_view line, std::string_view key, std::string& value) {
  // The first byte is tested before the cut and the split, and both rely on it: a letter or digit
  // is neither a line end nor a blank, so at least one word is left and words[0] exists.
  if (line.empty() || !is_ascii_alnum(line[0])) return KeyLineMatch::kOtherLine;
  line = line.substr(0, line.find_first_of("\r\n"));
  const std::vector<std::string_view> words = blank_separated_words(line);  // words[0] begins at line[0]
  if (!equal_ignoring_ascii_case(words[0], key)) return KeyLineMatch::kOtherLine;
  // Words are skipped whole until one begins with a letter or digit. In "PASSWORD = two" the index
  // moves from 1 past "=" to 2; in "PASSWORD =two" the only later word begins with '=', so the
  // result is kNoValue.
  size_t first = 1;
  while (first < words.size() && !is_ascii_alnum(words[first][0])) ++first;
  if (first == words.size()) return KeyLineMatch::kNoValue;
  // The value is written only from here on; with the other two results it keeps its old content.
  value.assign(words[first]);
  for (size_t i = first + 1; i < words.size(); ++i) {
    value += ' ';
    value.append(words[i]);
  }
  return KeyLineMatch::kValue;
}

}  // namespace game
