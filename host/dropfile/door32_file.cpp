#include "host/dropfile/door32_file.h"

#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace host {
namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    lines.push_back(trimmed(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The number at the start of the line (1-based), if there is one.
std::optional<long> number_at(const std::vector<std::string_view>& lines, size_t line) {
  if (line > lines.size()) return std::nullopt;
  std::string_view text = lines[line - 1];
  long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

std::string_view text_at(const std::vector<std::string_view>& lines, size_t line) {
  return line <= lines.size() ? lines[line - 1] : std::string_view();
}

// A name as the door may show it: control bytes (a stray CR, an ESC) would
// reach the caller's terminal inside the door's texts, so they are dropped.
std::string printable_name(std::string_view text) {
  std::string name;
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) name.push_back(c);
  }
  return std::string(trimmed(name));
}

}  // namespace

Door32Info parse_door32(std::string_view text, const std::string& origin) {
  auto fail = [&](int line, const std::string& what) {
    throw Door32Error(origin + ": line " + std::to_string(line) + ": " + what);
  };
  std::vector<std::string_view> lines = lines_of(text);
  Door32Info info;
  std::optional<long> comm = number_at(lines, 1);
  if (!comm) fail(1, "no comm type (0 local, 2 telnet)");
  if (*comm == 0) {
    info.comm_type = CommType::kLocal;
  } else if (*comm == 2) {
    info.comm_type = CommType::kTelnet;
  } else if (*comm == 1) {
    fail(1, "comm type 1 (serial) is not served: only 0 (local) and 2 (telnet)");
  } else {
    fail(1, "unknown comm type " + std::to_string(*comm) + " (0 local, 2 telnet)");
  }
  std::optional<long> handle = number_at(lines, 2);
  if (info.comm_type == CommType::kTelnet) {
    if (!handle) fail(2, "no socket handle");
    if (*handle < -1 || *handle > 0x7fffffffL) fail(2, "socket handle " + std::to_string(*handle) + " is out of range");
    info.handle = static_cast<int>(*handle);
  }
  std::string alias = printable_name(text_at(lines, 7));
  info.name = alias.empty() ? printable_name(text_at(lines, 6)) : alias;
  if (info.name.empty()) fail(7, "no caller name (neither an alias on line 7 nor a real name on line 6)");
  info.security_level = static_cast<int>(number_at(lines, 8).value_or(0));
  info.ansi = number_at(lines, 10).value_or(1) != 0;
  long node = number_at(lines, 11).value_or(1);
  if (node < 1 || node > 64) fail(11, "node number " + std::to_string(node) + " is outside 1 to 64");
  info.node = static_cast<int>(node);
  return info;
}

Door32Info read_door32(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw Door32Error(path + ": cannot open the drop file");
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) throw Door32Error(path + ": cannot read the drop file");
  return parse_door32(text.str(), path);
}

}  // namespace host
