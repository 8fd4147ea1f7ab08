#include "host/terminal/terminal_renderer.h"

#include <iconv.h>

namespace host {
namespace {

// Bytes 128 to 255 of code page 437, each as the plain character nearest
// to it, 16 to a row.
constexpr char kAsciiHighHalf[] =
    "CueaaaaceeeiiiAA"   // 80  accented letters
    "EaAooouuyOUcLYPf"   // 90
    "aiounNao?--?" "?!<>"  // A0  ... inverted ? and !, halves, quotes
    ".:#|++++++|+++++"   // B0  shades, then lines and corners
    "++++-++++++++=++"   // C0
    "+++++++++++#####"   // D0  ... blocks
    "aBGpSsutFOOd8fen"   // E0  Greek and mathematical letters
    "=+><||/~o..vn2# ";  // F0  signs, the square, no-break space

}  // namespace

const char* charset_name(Charset charset) {
  switch (charset) {
    case Charset::kCp437:
      return "CP437";
    case Charset::kUtf8:
      return "UTF-8";
    case Charset::kAscii:
      return "ASCII";
  }
  return "?";
}

char cp437_to_ascii(unsigned char byte) { return byte < 128 ? static_cast<char>(byte) : kAsciiHighHalf[byte - 128]; }

// Opening a converter is the costly part (iconv finds and loads its module),
// so one converter serves every byte of a table.
class Cp437Converter {
 public:
  Cp437Converter() : converter_(iconv_open("UTF-8", "CP437")) {}
  ~Cp437Converter() {
    if (valid()) iconv_close(converter_);
  }
  Cp437Converter(const Cp437Converter&) = delete;
  Cp437Converter& operator=(const Cp437Converter&) = delete;

  std::string convert(unsigned char byte) {
    if (!valid()) return "?";
    char in[1] = {static_cast<char>(byte)};
    char out[8];
    char* in_pointer = in;
    char* out_pointer = out;
    size_t in_left = 1;
    size_t out_left = sizeof out;
    iconv(converter_, nullptr, nullptr, nullptr, nullptr);  // a fresh shift state
    if (iconv(converter_, &in_pointer, &in_left, &out_pointer, &out_left) == static_cast<size_t>(-1)) return "?";
    return std::string(out, sizeof out - out_left);
  }

 private:
  bool valid() const { return converter_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t converter_;
};

std::string cp437_to_utf8(unsigned char byte) { return Cp437Converter().convert(byte); }

std::array<std::string, 128> cp437_high_half_to_utf8() {
  Cp437Converter converter;
  std::array<std::string, 128> table;
  for (int i = 0; i < 128; ++i) table[i] = converter.convert(static_cast<unsigned char>(128 + i));
  return table;
}

TerminalRenderer::TerminalRenderer(Charset charset, bool raw) : charset_(charset), raw_(raw) {
  if (charset_ == Charset::kUtf8) high_half_ = cp437_high_half_to_utf8();
  if (charset_ == Charset::kAscii) {
    for (int i = 0; i < 128; ++i) high_half_[i] = std::string(1, cp437_to_ascii(static_cast<unsigned char>(128 + i)));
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
    if (byte >= 128 && charset_ != Charset::kCp437) {
      out += high_half_[byte - 128];
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace host
