// Byte-exact little-endian codecs of the door's fixed records, and the
// case-folded comparison of names and passwords.
#include "game/records.h"

#include <cstring>

namespace game {

namespace {

int32_t read_le32(const uint8_t* bytes) {
  return static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                              static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
}

uint16_t read_le16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

void write_le32(uint8_t* bytes, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
}

void write_le16(uint8_t* bytes, uint16_t value) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
}

// The text of a NUL-terminated name field: up to the NUL, or the whole field
// when it holds none.
std::string_view field_text(const char* field, size_t size) {
  const void* nul = std::memchr(field, '\0', size);
  return std::string_view(field, nul ? static_cast<size_t>(static_cast<const char*>(nul) - field) : size);
}

}  // namespace

PlayerRecord PlayerRecord::decode(const uint8_t* bytes) {
  PlayerRecord record;
  std::memcpy(record.name, bytes, kNameSize);
  record.balance = read_le32(bytes + 32);
  record.hands_played = static_cast<int16_t>(read_le16(bytes + 36));
  return record;
}

void PlayerRecord::encode(uint8_t* bytes) const {
  std::memcpy(bytes, name, kNameSize);
  write_le32(bytes + 32, balance);
  write_le16(bytes + 36, static_cast<uint16_t>(hands_played));
}

std::string_view PlayerRecord::name_text() const { return field_text(name, kNameSize); }

CardRecord CardRecord::decode(const uint8_t* bytes) {
  CardRecord record;
  std::memcpy(record.name, bytes, kNameSize);
  // A name that fills its field without a NUL is cut to 17 characters, so
  // the card in memory always holds a terminated name.
  record.name[kNameSize - 1] = '\0';
  record.rank = static_cast<int16_t>(read_le16(bytes + 18));
  record.reserved = read_le16(bytes + 20);
  return record;
}

void CardRecord::encode(uint8_t* bytes) const {
  std::memcpy(bytes, name, kNameSize);
  write_le16(bytes + 18, static_cast<uint16_t>(rank));
  write_le16(bytes + 20, reserved);
}

std::string_view CardRecord::name_text() const { return field_text(name, kNameSize); }

bool record_has_name(const char* record_bytes, std::string_view name) {
  // The first byte settles most records at once.
  if (name.empty()) return record_bytes[0] == '\0';
  if (fold_case(record_bytes[0]) != fold_case(name[0])) return false;
  return equal_folded(field_text(record_bytes, PlayerRecord::kNameSize), name);
}

bool equal_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold_case(a[i]) != fold_case(b[i])) return false;
  }
  return true;
}

}  // namespace game
