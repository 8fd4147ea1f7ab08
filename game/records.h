// The door's fixed file records and the one setting record.
//
//   PlayerRecord  38 bytes of "player.dat": name (32, NUL-terminated),
//                 balance (signed 32-bit), hands_played (signed 16-bit)
//   CardRecord    22 bytes of "talvo.dck": name (18, NUL-terminated),
//                 rank (signed 16-bit), reserved (16 bits)
//   DoorConfig    the sysop password, the data directory and how cards are
//                 drawn
//
// Records are read and written through decode/encode with explicit
// little-endian fields, so files are byte-for-byte interchangeable with
// those written by other implementations of the format. The bytes behind a
// name's NUL are kept as read.
#ifndef TALVO_GAME_RECORDS_H_
#define TALVO_GAME_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace game {

struct PlayerRecord {
  static constexpr size_t kSize = 38;
  static constexpr size_t kNameSize = 32;  // 31 characters and the NUL
  char name[kNameSize] = {};
  int32_t balance = 0;
  int16_t hands_played = 0;

  static PlayerRecord decode(const uint8_t* bytes);  // kSize bytes
  void encode(uint8_t* bytes) const;                 // kSize bytes
  // The name up to its NUL (or the field's end).
  std::string_view name_text() const;
};

struct CardRecord {
  static constexpr size_t kSize = 22;
  static constexpr size_t kNameSize = 18;  // 17 characters and the NUL
  char name[kNameSize] = {};
  int16_t rank = 0;
  uint16_t reserved = 0;

  static CardRecord decode(const uint8_t* bytes);  // kSize bytes
  void encode(uint8_t* bytes) const;
  std::string_view name_text() const;
};

struct DoorConfig {
  static constexpr size_t kPasswordLength = 24;
  std::string password;  // at most kPasswordLength characters
  std::string data_dir;  // the first command-line argument, unchanged
  // DRAWS RANDOM: each card's second and hundredths come from the random
  // source instead of the clock.
  bool random_draws = false;
  // The path of a file of the data directory: data_dir followed directly by
  // the name, of any length.
  std::string path(std::string_view file_name) const { return data_dir + std::string(file_name); }
};

// The case-folded comparison of names and passwords: a to z count as their
// capitals, every other byte must match, and the lengths must agree.
bool equal_folded(std::string_view a, std::string_view b);
// Whether the name field of a stored record (PlayerRecord::kSize bytes)
// holds `name` under that comparison, without decoding the record.
bool record_has_name(const char* record_bytes, std::string_view name);
// One byte as the comparison takes it.
inline char fold_case(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace game

#endif  // TALVO_GAME_RECORDS_H_
