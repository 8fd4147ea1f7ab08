#include "host/terminal/terminal_renderer.h"

#include <iconv.h>

namespace host {

std::string cp437_to_utf8(unsigned char byte) {
  iconv_t converter = iconv_open("UTF-8", "CP437");
  if (converter == reinterpret_cast<iconv_t>(-1)) return "?";
  char in[1] = {static_cast<char>(byte)};
  char out[8];
  char* in_pointer = in;
  char* out_pointer = out;
  size_t in_left = 1;
  size_t out_left = sizeof out;
  size_t result = iconv(converter, &in_pointer, &in_left, &out_pointer, &out_left);
  iconv_close(converter);
  if (result == static_cast<size_t>(-1)) return "?";
  return std::string(out, sizeof out - out_left);
}

TerminalRenderer::TerminalRenderer(Charset charset, bool raw) : charset_(charset), raw_(raw) {
  if (charset_ == Charset::kUtf8) {
    for (int i = 0; i < 128; ++i) high_half_[i] = cp437_to_utf8(static_cast<unsigned char>(128 + i));
  }
}

std::string TerminalRenderer::encode(std::string_view text) const {
  if (charset_ == Charset::kCp437) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 128) {
      out.push_back(c);
    } else {
      out += high_half_[byte - 128];
    }
  }
  return out;
}

std::string TerminalRenderer::render(std::string_view text) {
  if (raw_) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      char partner = c == '\r' ? '\n' : '\r';
      if (pending_line_end_ == partner) {
        pending_line_end_ = 0;  // the second half of a pair
      } else {
        out += "\r\n";
        pending_line_end_ = c;
      }
      continue;
    }
    pending_line_end_ = 0;
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 128 && charset_ == Charset::kUtf8) {
      out += high_half_[byte - 128];
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace host
