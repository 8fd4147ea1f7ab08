// The door's small screen operations: the clear-screen sequence, the
// press-ENTER prompt, the credits, the title screen and the text pager that
// shows the rules and the help file 22 screen lines at a time.
//
// File text goes out piece by piece (see text_pieces.h) through the shared
// input line, with the file's own line ends and escape sequences. The ansi
// flag and the caller's screen width are read anew for every text.
#include <cstring>
#include <string>

#include "game/game_parts.h"
#include "game/sysop_report.h"
#include "game/text_pieces.h"

namespace game {

namespace {

constexpr const char* kClearScreen = "\x1b[2J\x1b[1;1f";
constexpr const char* kPressEnterAnsi = "\r\x1b[0;1;37mPress [\x1b[0;1;31mENTER\x1b[0;1;37m] to Continue...";
constexpr const char* kPressEnterPlain = "\rPress [ENTER] to Continue...";
// One text for every caller; the title is its only placeholder.
constexpr const char* kCredits =
    "\r%s by the Talvo developers\rWritten for Vindel BBS hosts\rSend bug reports to your sysop";
constexpr const char* kTitleAnsiFile = "talvo.ans";
constexpr const char* kTitlePlainFile = "talvo.asc";
constexpr const char* kMissingFileAnsi = "\r\x1b[0;1;31mCan't find %s file!";
constexpr const char* kMissingFilePlain = "\rCan't find %s file!";
constexpr const char* kPagerPieceAnsi = "\x1b[0;1;33m%s";
// The host service that marks the title screen as shown.
constexpr uint16_t kTitleShownMark = 5;
// Screen lines shown before the pager pauses.
constexpr int kPageLines = 22;

// Puts the piece into the shared input line (a piece always fits) and
// returns its length as sent.
size_t load_input_line(Door& door, const std::string& piece) {
  static_assert(TextPieces::kMostBytes < kInputLineSize);
  std::memcpy(door.input_line, piece.data(), piece.size());
  door.input_line[piece.size()] = '\0';
  return std::strlen(door.input_line);  // a NUL in the file ends the text
}

}  // namespace

void clear_screen(Door& door) { door.link.host_printf("%s", kClearScreen); }

void press_enter(Door& door) {
  do {
    door.input_line[0] = '\0';
    door.link.host_printf("%s", door.link.ansi() ? kPressEnterAnsi : kPressEnterPlain);
    door.link.host_yield();
    door.link.host_read_line(door.input_line, 2);
  } while (door.input_line[0] != '\0');
}

void show_credits(Door& door, const char* title) {
  door.link.host_printf(kCredits, title);
  press_enter(door);
}

void show_title_screen(Door& door) {
  {
    // A missing title screen is skipped: the opening goes on without it.
    TextPieces file(door.config.path(door.link.ansi() ? kTitleAnsiFile : kTitlePlainFile));
    std::string piece;
    while (file.next(piece)) {
      load_input_line(door, piece);
      door.link.host_printf("%s", door.input_line);
    }
  }  // closed before the host hears of it
  door.link.host_service_5(kTitleShownMark);
}

void show_text_file(Door& door, const char* file_name) {
  {
    TextPieces file(door.config.path(file_name));
    if (!file.is_open()) {
      report_file_error(door.config.path(file_name), "cannot be read");
      door.link.host_printf(door.link.ansi() ? kMissingFileAnsi : kMissingFilePlain, file_name);
      press_enter(door);
      return;
    }
    int screen_lines = 0;
    std::string piece;
    while (file.next(piece)) {
      const size_t length = load_input_line(door, piece);
      door.link.host_printf(door.link.ansi() ? kPagerPieceAnsi : "%s", door.input_line);
      screen_lines += length <= door.link.screen_width() ? 1 : 2;
      if (screen_lines >= kPageLines) {
        press_enter(door);  // the file stays open across the pause
        screen_lines = 0;
      }
    }
  }
  press_enter(door);
}

}  // namespace game
