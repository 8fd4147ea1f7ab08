// The standings bulletin, drawn once in code page 437 (or plain ASCII) and
// converted to UTF-8 as a whole when asked for.
#include "tools/bulletin.h"

#include <initializer_list>
#include <utility>

#include "game/records.h"
#include "tools/cp437_text.h"

namespace tools {

namespace {

// Draws the standings as a framed box in one string of bytes. standings_bulletin drives a Screen
// from the top border down: the title, the headings, then a row a player, each padded to the 77
// columns inside the frame. Widths are counted in bytes, which works because everything is drawn
// at one byte a column; UTF-8 is made from the finished string. players_of_board and
// usable_board_tag are for the caller to use beforehand, to choose the players and check the tag.
constexpr size_t kInside = kBulletinWidth - 2;  // between the frame's sides
constexpr size_t kNameColumns = 31;
constexpr const char* kLineEnd = "\r\n";
constexpr const char* kTitle = "Talvo Standings";
constexpr const char* kNoOne = "No one on the list!";

// A row: the margin, then rank, name, hands and balance with their gaps;
// the rest of the inside is blank.
constexpr size_t kMargin = 6;
// With these gaps a row takes 6 + 4 + 4 + 31 + 4 + 6 + 4 + 11 = 70 of the 77 inner columns. A rank
// of 10000 shifts its row by one column but still fits inside the frame.
constexpr const char* kGap = "    ";

struct Frame {
  const char* top_left;
  const char* top_right;
  const char* bottom_left;
  const char* bottom_right;
  const char* rule_left;  // where a rule meets the side
  const char* rule_right;
  char double_line;  // top and bottom
  char single_line;  // the rules
  const char* side;
};

constexpr Frame kCp437Frame{"\xC9", "\xBB", "\xC8", "\xBC", "\xC7", "\xB6", '\xCD', '\xC4', "\xBA"};
constexpr Frame kAsciiFrame{"+", "+", "+", "+", "+", "+", '=', '-', "|"};

// Colours of the ANSI screen.
constexpr const char* kFrameColour = "\x1b[0;36m";
constexpr const char* kTitleColour = "\x1b[0;1;37m";
constexpr const char* kHeadingColour = "\x1b[0;1;35m";
constexpr const char* kRankColour = "\x1b[0;1;37m";
constexpr const char* kNameColour = "\x1b[0;1;33m";
constexpr const char* kHandsColour = "\x1b[0;1;36m";
constexpr const char* kBalanceColour = "\x1b[0;1;32m";
constexpr const char* kNoOneColour = "\x1b[0;1;31m";
constexpr const char* kReset = "\x1b[0m";

// Writes the screen, sending a colour only where it changes (and none at
// all on a plain screen).
class Screen {
 public:
  // The frame is kept by reference and must outlive the Screen, as the two constants do.
  Screen(const Frame& frame, bool colour) : frame_(frame), colour_(colour) {}

  void paint(const char* colour, std::string_view text) {
    // Compares pointers, not text, which is enough for the colour constants: at worst an equal
    // escape is sent again.
    if (colour_ && colour != current_) {
      out_ += colour;
      current_ = colour;
    }
    out_ += text;
  }

  void border(const char* left, char line, const char* right) {
    paint(kFrameColour, left);
    paint(kFrameColour, std::string(kInside, line));
    paint(kFrameColour, right);
    out_ += kLineEnd;
  }
  void top() { border(frame_.top_left, frame_.double_line, frame_.top_right); }
  void rule() { border(frame_.rule_left, frame_.single_line, frame_.rule_right); }
  void bottom() { border(frame_.bottom_left, frame_.double_line, frame_.bottom_right); }

  // A line between the sides: `pieces` in their colours, padded to the inside.
  void row(std::initializer_list<std::pair<const char*, std::string>> pieces) {
    paint(kFrameColour, frame_.side);
    size_t used = 0;
    for (const auto& [colour, text] : pieces) {
      paint(colour, text);
      used += text.size();
    }
    // The padding keeps the last piece's colour, which does not show because no colour here sets a
    // background. Pieces longer than the inside get no padding and push the right side out.
    if (used < kInside) out_ += std::string(kInside - used, ' ');
    paint(kFrameColour, frame_.side);
    out_ += kLineEnd;
  }

  // A text in the middle of the inside.
  void centred(const char* colour, const std::string& text) {
    // The text may have at most kInside bytes, as the subtraction is unsigned. "Talvo Standings -
    // NORTH" has 23, so 27 blanks go before it; row adds those after it. The longest usable tag
    // makes a title of 48.
    const size_t left = (kInside - text.size()) / 2;
    row({{colour, std::string(left, ' ') + text}});
  }

  std::string finish() {
    // Puts the reset before the last CR LF, so the screen must already end in a finished line. The
    // text is moved out, so this is the Screen's last call.
    if (colour_) out_.insert(out_.size() - 2, kReset);
    return std::move(out_);
  }

 private:
  const Frame& frame_;
  bool colour_;
  const char* current_ = nullptr;
  std::string out_;
};

// The name in 31 columns: control bytes as '?', blanks after it.
std::string name_column(std::string_view name, BulletinCharset charset) {
  std::string shown(name.substr(0, kNameColumns));
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) c = '?';
  }
  if (charset == BulletinCharset::kAscii) shown = cp437_to_ascii(shown);
  // Set after the conversion, so that the columns behind the name line up whatever its length.
  shown.resize(kNameColumns, ' ');
  return shown;
}

std::string right_aligned(const std::string& text, size_t width) {
  // Text too wide for its column is returned whole: a number is never cut to a wrong one.
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

}  // namespace

std::string standings_bulletin(const std::vector<PlayerEntry>& players, BulletinCharset charset,
                               std::string_view board_tag) {
  const bool plain_ascii = charset == BulletinCharset::kAscii;
  Screen screen(plain_ascii ? kAsciiFrame : kCp437Frame, charset == BulletinCharset::kAnsi);
  std::string title = kTitle;
  if (!board_tag.empty()) title += " - " + std::string(board_tag);

  screen.top();
  screen.centred(kTitleColour, title);
  screen.rule();
  screen.row({{kHeadingColour, std::string(kMargin, ' ') + "Rank" + kGap + name_column("Player", charset) + kGap +
                                   right_aligned("Hands", 6) + kGap + right_aligned("Balance", 11)}});
  screen.rule();
  if (players.empty()) screen.centred(kNoOneColour, kNoOne);
  for (size_t index = 0; index < players.size(); ++index) {
    const PlayerEntry& player = players[index];
    // The rank is the place in the list passed in, so a list narrowed to one board counts from 1
    // again.
    screen.row({{kRankColour, std::string(kMargin, ' ') + right_aligned(std::to_string(index + 1), 4) + kGap},
                {kNameColour, name_column(player.name, charset) + kGap},
                {kHandsColour, right_aligned(std::to_string(player.hands_played), 6) + kGap},
                {kBalanceColour, right_aligned(std::to_string(player.balance), 11)}});
  }
  screen.bottom();
  std::string bytes = screen.finish();
  // Converted last, because a line character takes several bytes in UTF-8 and would upset the
  // padding. The CR LF pairs are below 128 and stay as they are.
  return charset == BulletinCharset::kUtf8 ? cp437_to_utf8(bytes) : bytes;
}

std::vector<PlayerEntry> players_of_board(const std::vector<PlayerEntry>& players, std::string_view tag) {
  const std::string suffix = "@" + std::string(tag);
  std::vector<PlayerEntry> of_board;
  for (const PlayerEntry& player : players) {
    const std::string_view name = player.name;
    // The size test keeps the subtraction from wrapping. As the suffix includes the '@', tag NORTH
    // matches "Ann@north" but not "Ann@UPNORTH".
    if (name.size() >= suffix.size() && game::equal_folded(name.substr(name.size() - suffix.size()), suffix)) {
      of_board.push_back(player);
    }
  }
  return of_board;
}

bool usable_board_tag(std::string_view tag, std::string& problem) {
  if (tag.empty()) {
    problem = "--board: the tag may not be empty";
    return false;
  }
  if (tag.size() > kLongestBoardTag) {
    problem = "--board: the tag is " + std::to_string(tag.size()) + " bytes long; at most " +
              std::to_string(kLongestBoardTag);
    return false;
  }
  for (const char c : tag) {
    // Bytes above 127 are refused whether char is signed or not: they are either negative, and so
    // below the blank, or above '~'.
    if (c <= ' ' || c > '~' || c == '@') {
      problem = "--board: a tag is printable ASCII without blanks or '@'";
      return false;
    }
  }
  return true;
}

}  // namespace tools
