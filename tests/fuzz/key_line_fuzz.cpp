// Fuzzes the configuration file's key-line reader with any line bytes.
// Nothing may crash or read outside the line, and a value found must keep
// the reader's promises: it begins with an ASCII letter or digit, holds no
// line end, no run of blanks and no blank at its end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "game/key_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  std::string value;
  if (game::match_key_line(line, "PASSWORD", value) != game::KeyLineMatch::kValue) return 0;
  const unsigned char first = static_cast<unsigned char>(value.at(0));
  const bool alnum = (first >= '0' && first <= '9') || ((first | 0x20) >= 'a' && (first | 0x20) <= 'z');
  if (!alnum || value.size() > size || value.find_first_of("\r\n") != std::string::npos ||
      value.find("  ") != std::string::npos || value.back() == ' ') {
    std::abort();
  }
  return 0;
}
