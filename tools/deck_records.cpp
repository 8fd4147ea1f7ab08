/*
 * Builds the whole deck in a zero-filled buffer, then writes each card's name and rank at fixed
 * offsets inside its record.
 */
#include "tools/deck_records.h"

#include <algorithm>
#include <cstdint>

namespace tools {

std::string encode_deck(const std::vector<Card>& cards) {
  std::string bytes(cards.size() * kCardRecordSize, '\0');
  for (size_t index = 0; index < cards.size(); ++index) {
    char* record = bytes.data() + index * kCardRecordSize;
    const Card& card = cards[index];
    std::copy_n(card.name.data(), std::min(card.name.size(), kCardNameField - 1), record);
    // Unsigned, so the shift brings in no sign bits: -2 is stored as FE FF.
    auto rank = static_cast<uint16_t>(card.rank);
    record[kCardNameField] = static_cast<char>(rank & 0xff);
    record[kCardNameField + 1] = static_cast<char>(rank >> 8);
  }
  return bytes;
}

}  // namespace tools
