/*
 * Turns the CP437-to-UTF-8 table round once, in the constructor, so that convert() can look up
 * each multi-byte sequence and get its byte.
 */
#include "host/terminal/cp437_input.h"

#include "host/terminal/terminal_renderer.h"

namespace host {

Utf8ToCp437::Utf8ToCp437() {
  const std::array<std::string, 128> utf8 = cp437_high_half_to_utf8();
  for (int byte = 128; byte < 256; ++byte) bytes_.emplace(utf8[byte - 128], static_cast<char>(byte));
}

std::string Utf8ToCp437::convert(std::string_view utf8) const {
  std::string out;
  size_t i = 0;
  while (i < utf8.size()) {
    unsigned char lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
    size_t end = i + 1;
    while (end < utf8.size() && end < i + length && (static_cast<unsigned char>(utf8[end]) & 0xc0) == 0x80) ++end;
    // Only a complete sequence is looked up. E2 82 41 stops after two of three bytes, gives one
    // '?', and 41 is then read as 'A'.
    auto found = length > 1 && end == i + length ? bytes_.find(utf8.substr(i, length)) : bytes_.end();
    out.push_back(found != bytes_.end() ? found->second : '?');
    i = end;
  }
  return out;
}

}  // namespace host
