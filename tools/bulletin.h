// The standings as a screen for a board's bulletins: a framed box with a
// title and one line a player (rank, name, hands played, balance: what the
// top-ten list shows), best first, in the player file's order.
//
//   std::vector<PlayerEntry> shown = players_of_board(file.players, "NORTH");
//   std::string screen = standings_bulletin(shown, BulletinCharset::kAnsi, "NORTH");
//
// Every line is 79 columns wide and ends in CR LF: an 80-column terminal
// that wraps after its last column would show an empty line after each
// line of 80. The three charsets draw the same screen:
//
//   kAnsi   ANSI colour and the line characters of code page 437; names
//           keep their code-page-437 bytes. Ends with the colour reset.
//   kAscii  no colour, + - = | for the frame, names in plain ASCII
//           (cp437_text.h: the nearest plain character).
//   kUtf8   no colour, the line characters and names in UTF-8.
//
// A name's control bytes (below 32, and 127) are shown as '?', so that no
// name can move the cursor or change the colours of the screen. A name
// takes at most 31 columns: every byte is one character on the screen.
// The title names the board when there is one (`board_tag` not empty). With
// no players the box says that no one is on the list.
#ifndef TALVO_TOOLS_BULLETIN_H_
#define TALVO_TOOLS_BULLETIN_H_

#include <string>
#include <string_view>
#include <vector>

#include "tools/player_file.h"

namespace tools {

enum class BulletinCharset { kAnsi, kAscii, kUtf8 };

inline constexpr size_t kBulletinWidth = 79;
// A tag takes at most this many bytes: "@TAG" must leave a name room.
inline constexpr size_t kLongestBoardTag = 30;

std::string standings_bulletin(const std::vector<PlayerEntry>& players, BulletinCharset charset,
                               std::string_view board_tag = {});

// The players whose name ends in "@" followed by `tag` (a to z in either
// case, as the door compares names), in their order.
std::vector<PlayerEntry> players_of_board(const std::vector<PlayerEntry>& players, std::string_view tag);

// Whether `tag` can name a board: 1 to kLongestBoardTag printable ASCII
// characters, no blank and no '@'. Otherwise `problem` says why.
bool usable_board_tag(std::string_view tag, std::string& problem);

}  // namespace tools

#endif  // TALVO_TOOLS_BULLETIN_H_
