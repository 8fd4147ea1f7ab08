/*
 * Cuts a command line into words at blanks, then accepts or refuses it by its first word alone;
 * `error` is written only on refusal.
 */
#include "host/core/program_command.h"

namespace host {

namespace {
bool is_blank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

std::optional<std::vector<std::string>> split_program_command(std::string_view line, std::string& error) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    size_t end = at;
    while (end < line.size() && !is_blank(line[end])) ++end;
    // An empty word arises only from a leading blank: " door 3" gives "" first, which the name
    // check refuses. Trailing blanks add no word.
    if (end > at || words.empty()) words.emplace_back(line.substr(at, end - at));
    at = end;
    while (at < line.size() && is_blank(line[at])) ++at;
  }
  const std::string name = words.empty() ? std::string() : words.front();
  if (name.empty()) {
    error = "the command line names no program";
  } else if (name.find('/') != std::string::npos || name.front() == '.') {
    error = "\"" + name + "\" is no plain program name";
  } else {
    return words;
  }
  return std::nullopt;
}

}  // namespace host
