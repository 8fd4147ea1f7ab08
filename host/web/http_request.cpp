/*
 * Parses a request head out of a buffer that may still be growing. read_request_head first looks
 * for the empty line that ends the head and only then parses the lines it has collected, so an
 * incomplete or too long head leaves the request and the length untouched. Nothing is remembered
 * between calls, so each call needs the bytes from the start again.
 */
#include "host/web/http_request.h"

#include <cctype>
#include <cstring>

#include "host/terminal/blank_trim.h"

namespace host {
namespace {

// strchr also finds the zero that ends its string, so without the test against it a NUL byte would
// pass as a token character.
bool is_token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// "GET /index.html HTTP/1.1"
bool read_request_line(std::string_view line, HttpRequest& request) {
  size_t first = line.find(' ');
  // Without a first space the second is npos as well, so the one test below covers both.
  size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos) return false;
  std::string_view method = line.substr(0, first);
  std::string_view target = line.substr(first + 1, second - first - 1);
  std::string_view version = line.substr(second + 1);
  if (!is_token(method) || target.empty()) return false;
  for (char c : target) {
    if (is_control(c) || c == ' ') return false;
  }
  if (version == "HTTP/1.1") {
    request.minor_version = 1;
  } else if (version == "HTTP/1.0") {
    request.minor_version = 0;
  } else {
    return false;
  }
  request.method = method;
  request.target = target;
  return true;
}

bool read_header_line(std::string_view line, HttpRequest& request) {
  // front() needs a line that is not empty; read_request_head stops at the first empty line and
  // does not store it.
  if (is_blank(line.front())) return false;  // a folded line
  size_t colon = line.find(':');
  // The name is not trimmed, so a space before the colon ("Host : a") makes it no token and the
  // line is refused.
  if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return false;
  std::string_view value = trim_blanks(line.substr(colon + 1));
  for (char c : value) {
    if (is_control(c) && c != '\t') return false;
  }
  std::string name(line.substr(0, colon));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  request.headers.emplace_back(std::move(name), std::string(value));
  return true;
}

}  // namespace

// The views point into `headers` and hold only while those strings stay as they are. The match is
// exact, so a name with a capital letter finds nothing.
std::vector<std::string_view> HttpRequest::values(std::string_view name) const {
  std::vector<std::string_view> found;
  for (const auto& [header, value] : headers) {
    if (header == name) found.emplace_back(value);
  }
  return found;
}

bool HttpRequest::has_token(std::string_view name, std::string_view token) const {
  for (std::string_view list : values(name)) {
    while (!list.empty()) {
      size_t comma = list.find(',');
      if (same_ignoring_case(trim_blanks(list.substr(0, comma)), token)) return true;
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
  }
  return false;
}

HeadResult read_request_head(std::string_view bytes, size_t longest, HttpRequest& request, size_t& length) {
  size_t at = 0;
  while (at < bytes.size() && (bytes[at] == '\r' || bytes[at] == '\n')) ++at;
  std::vector<std::string_view> lines;
  for (;;) {
    size_t end = bytes.find('\n', at);
    // The LF itself must lie below the limit, which keeps a head, with any empty lines before it,
    // to `longest` bytes: at 8192, an LF at index 8191 is taken and one at 8192 is too long.
    if (end == std::string_view::npos || end >= longest) {
      return bytes.size() >= longest ? HeadResult::kTooLong : HeadResult::kIncomplete;
    }
    std::string_view line = bytes.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    at = end + 1;
    if (line.empty()) break;
    lines.push_back(line);
  }
  length = at;
  request = HttpRequest();
  // There is a first line: the skipping above stopped at a byte that is neither CR nor LF, so the
  // loop stored at least that line before it met an empty one.
  if (!read_request_line(lines.front(), request)) return HeadResult::kMalformed;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (!read_header_line(lines[i], request)) return HeadResult::kMalformed;
  }
  return HeadResult::kRead;
}

}  // namespace host
