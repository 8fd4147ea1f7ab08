// The bytes of talvo.dck: one 22-byte record a card, in deck order, no
// header. A record is the name in 18 bytes (NUL-terminated, the rest NUL),
// the rank as a signed 16-bit little-endian number, and 2 reserved bytes
// written as 0.
//
//   std::string bytes = encode_deck(deck.cards);  // cards.size() * 22 bytes
#ifndef TALVO_TOOLS_DECK_RECORDS_H_
#define TALVO_TOOLS_DECK_RECORDS_H_

#include <cstddef>
#include <string>
#include <vector>

#include "tools/deck_source.h"

namespace tools {

inline constexpr size_t kCardRecordSize = 22;
inline constexpr size_t kCardNameField = 18;

// Names must have at most 17 bytes (parse_deck_source makes sure of it);
// a longer one is cut so that the field keeps its NUL.
std::string encode_deck(const std::vector<Card>& cards);

}  // namespace tools

#endif  // TALVO_TOOLS_DECK_RECORDS_H_
