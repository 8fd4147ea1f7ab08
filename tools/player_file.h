// Reading player.dat for the sysop: decoding its records and checking that
// the file is one.
//
// player.dat is a sequence of 38-byte records, no header: the name in 32
// bytes (text ending in a NUL; the bytes behind the NUL mean nothing), the
// balance as a signed 32-bit little-endian number, the hands played as a
// signed 16-bit little-endian number. The door keeps the records in
// standings order, so a record's position is the player's rank.
//
//   PlayerFile file = decode_player_file(bytes, "DATADIR/player.dat");
//   if (file.problems.empty()) std::cout << format_player_list(file.players);
//
// A file is sound when its size is a whole number of records and every name
// has its NUL within the 32 bytes. An empty file is sound and holds no one.
#ifndef TALVO_TOOLS_PLAYER_FILE_H_
#define TALVO_TOOLS_PLAYER_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

inline constexpr size_t kPlayerRecordSize = 38;
inline constexpr size_t kPlayerNameField = 32;

struct PlayerEntry {
  std::string name;  // up to the NUL, or all 32 bytes when there is none
  int32_t balance = 0;
  int16_t hands_played = 0;
};

struct PlayerFile {
  std::vector<PlayerEntry> players;   // every whole record, in file order
  std::vector<std::string> problems;  // "FILE: what is wrong"; empty when sound
};

PlayerFile decode_player_file(std::string_view bytes, std::string_view file_name);

// One line a player under a heading: rank (1 for the first record), name,
// balance, hands. Bytes of a name outside printable ASCII are shown as \xNN
// and a backslash as \\, so that a name can neither garble the sysop's
// terminal nor be mistaken for another.
std::string format_player_list(const std::vector<PlayerEntry>& players);

// A name as the sysop's terminal is shown it: bytes outside printable ASCII
// as \xNN, a backslash as \\.
std::string shown_name(std::string_view name);

}  // namespace tools

#endif  // TALVO_TOOLS_PLAYER_FILE_H_
