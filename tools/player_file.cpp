/*
 * Turns the bytes of a player file into entries, and entries into text for a terminal. Decoding
 * does not stop at a fault: each whole record becomes an entry and what is wrong goes into a
 * separate list, so a caller has to look at `problems` before relying on `players`. The listing
 * passes its names through the same escaping that is offered for single names.
 */
#include "tools/player_file.h"

#include <cstdio>

namespace tools {

namespace {

// How many records without a NUL are named one by one before the rest are
// counted in one line.
constexpr size_t kNamedNameProblems = 10;

// Starts at the highest byte and works down: E8 03 00 00 gives 0x3E8, which is 1000. `width` may
// be at most 4.
uint32_t little_endian(std::string_view bytes, size_t offset, size_t width) {
  uint32_t value = 0;
  for (size_t i = width; i > 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i - 1]);
  return value;
}

}  // namespace

PlayerFile decode_player_file(std::string_view bytes, std::string_view file_name) {
  PlayerFile file;
  const std::string where = std::string(file_name) + ": ";
  const size_t records = bytes.size() / kPlayerRecordSize;
  if (size_t over = bytes.size() % kPlayerRecordSize; over != 0) {
    file.problems.push_back(where + std::to_string(bytes.size()) + " bytes is not a whole number of " +
                            std::to_string(kPlayerRecordSize) + "-byte player records (" + std::to_string(over) + " bytes over)");
  }
  size_t unterminated = 0;
  for (size_t index = 0; index < records; ++index) {
    std::string_view record = bytes.substr(index * kPlayerRecordSize, kPlayerRecordSize);
    std::string_view name_field = record.substr(0, kPlayerNameField);
    size_t end = name_field.find('\0');
    if (end == std::string_view::npos) {
      // Counts every such record but describes only the first ten: 12 of them give ten lines and
      // one saying "2 more".
      if (++unterminated <= kNamedNameProblems) {
        file.problems.push_back(where + "record " + std::to_string(index + 1) + " (at byte " +
                                std::to_string(index * kPlayerRecordSize) + "): the name has no NUL within its " +
                                std::to_string(kPlayerNameField) + " bytes");
      }
      // The record still gets its entry, so positions in `players` keep matching ranks.
      end = name_field.size();
    }
    file.players.push_back(PlayerEntry{std::string(name_field.substr(0, end)),
                                       static_cast<int32_t>(little_endian(record, 32, 4)),
                                       static_cast<int16_t>(little_endian(record, 36, 2))});
  }
  if (unterminated > kNamedNameProblems) {
    file.problems.push_back(where + std::to_string(unterminated - kNamedNameProblems) +
                            " more records whose name has no NUL");
  }
  return file;
}

std::string shown_name(std::string_view name) {
  std::string shown;
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      shown += "\\\\";
    } else if (byte >= 32 && byte < 127) {
      shown += c;
    } else {
      // Room for a backslash, x, two digits and the NUL; an unsigned byte never needs a third
      // digit.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    }
  }
  return shown;
}

std::string format_player_list(const std::vector<PlayerEntry>& players) {
  char line[200];  // a name of 32 escaped bytes takes 128 columns
  std::snprintf(line, sizeof line, "%-4s  %-31s  %11s  %6s\n", "Rank", "Name", "Balance", "Hands");
  std::string list = line;
  for (size_t index = 0; index < players.size(); ++index) {
    const PlayerEntry& player = players[index];
    // The width 31 pads but does not cut, so a longer escaped name pushes the later columns to the
    // right.
    std::snprintf(line, sizeof line, "%4zu  %-31s  %11ld  %6d\n", index + 1, shown_name(player.name).c_str(),
                  static_cast<long>(player.balance), static_cast<int>(player.hands_played));
    list += line;
  }
  return list;
}

}  // namespace tools
