// Turns the texts a door sends into bytes for a caller's terminal.
//
// The door begins its lines with a carriage return and its files carry
// CR LF, so every CR, every LF, and every CR LF or LF CR pair makes one new
// line (written as CR LF). A pair may be split across two texts. After the
// caller's Enter has been echoed as a new line, a line end that follows
// pairs with it, so the door's next "\r..." does not leave an empty line.
//
// Bytes from 128 up are code page 437: sent unchanged to CP437 terminals,
// converted to UTF-8 for UTF-8 terminals, and shown as the nearest plain
// character for terminals that take neither (ASCII: box corners and
// crossings as +, lines as - | =, shades and blocks as . : #, accented
// letters without their accents). Escape sequences pass through.
// Raw mode writes every byte as the door sent it.
#ifndef TALVO_HOST_TERMINAL_TERMINAL_RENDERER_H_
#define TALVO_HOST_TERMINAL_TERMINAL_RENDERER_H_

#include <array>
#include <string>
#include <string_view>

namespace host {

enum class Charset { kCp437, kUtf8, kAscii };

// "CP437", "UTF-8" or "ASCII", for the log.
const char* charset_name(Charset charset);

class TerminalRenderer {
 public:
  TerminalRenderer(Charset charset, bool raw);

  // The terminal bytes for the next text of the door.
  std::string render(std::string_view text);
  // The caller's Enter has just been shown as a new line.
  void note_line_entered() { pending_line_end_ = '\n'; }
  // The text in the terminal's charset, with no line-end handling (for the
  // host's own words to the caller).
  std::string encode(std::string_view text) const;

  Charset charset() const { return charset_; }

 private:
  Charset charset_;
  bool raw_;
  char pending_line_end_ = 0;  // the CR or LF that a following LF or CR pairs with
  std::array<std::string, 128> high_half_;  // UTF-8 or ASCII of bytes 128 to 255
};

// The UTF-8 form of a code page 437 byte (through iconv).
std::string cp437_to_utf8(unsigned char byte);
// The nearest plain (7-bit) character to a code page 437 byte from 128 up.
char cp437_to_ascii(unsigned char byte);
// The UTF-8 forms of the bytes 128 to 255, with one converter for all.
std::array<std::string, 128> cp437_high_half_to_utf8();

}  // namespace host

#endif  // TALVO_HOST_TERMINAL_TERMINAL_RENDERER_H_
