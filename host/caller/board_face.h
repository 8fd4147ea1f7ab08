// The board's face to its callers: the name on the greeting's line, the
// welcome screen shown once a caller's terminal is known, and the goodbye
// screen shown as the call ends (`serve --board-name`, `--welcome`,
// `--goodbye`).
//
//   BoardFace face;
//   face.name = board_name_shown("The Quiet Harbour");   // printable, bounded
//   face.welcome = read_screen_pair("/etc/bbs/welcome");  // welcome.ans, welcome.asc
//   connection.write(face.welcome.for_caller(/*ansi=*/true, Charset::kUtf8));
//
// A screen comes as a pair, as the door's title screen does: FILE.ans (code
// page 437 with ANSI escape sequences) for callers who chose ANSI colour,
// FILE.asc (plain code page 437) for the others. Its text goes through the
// TerminalRenderer like every text for a caller: converted for the caller's
// charset, each CR, LF or pair of them one line end. The text ends at the
// first Ctrl-Z (the end-of-file mark that art editors write before a
// record of their own), and a line end follows it unless it ends with one,
// so that the host's next words start on a line of their own.
//
// Each file is read once, at the start, and holds at most kLongestScreen
// bytes; a path that is no regular file is refused without reading from it
// (a FIFO would make the start wait).
#ifndef TALVO_HOST_CALLER_BOARD_FACE_H_
#define TALVO_HOST_CALLER_BOARD_FACE_H_

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/terminal/terminal_renderer.h"

namespace host {

constexpr size_t kLongestScreen = 64 * 1024;
constexpr size_t kLongestBoardName = 60;
constexpr const char* kDefaultBoardName = "Vindel BBS.";

class ScreenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ScreenPair {
  std::string ansi;   // FILE.ans
  std::string plain;  // FILE.asc

  // The bytes for a caller: "" when the screen is empty (or none was given).
  std::string for_caller(bool ansi_caller, Charset charset) const;
};

struct BoardFace {
  std::string name = kDefaultBoardName;  // the greeting's line, as board_name_shown() makes it
  ScreenPair welcome;
  ScreenPair goodbye;
};

// `name` as the greeting shows it, before the caller's charset is known:
// control characters left out, each other character beyond ASCII shown as
// '?', spaces at either end trimmed, at most kLongestBoardName bytes. Empty
// when nothing printable is left.
std::string board_name_shown(std::string_view name);

// Empty when `base`.ans and `base`.asc may be read as a screen pair, else
// what is wrong, naming the file.
std::string screen_pair_problem(const std::string& base);

// Reads `base`.ans and `base`.asc; throws ScreenError naming the file.
ScreenPair read_screen_pair(const std::string& base);

}  // namespace host

#endif  // TALVO_HOST_CALLER_BOARD_FACE_H_
