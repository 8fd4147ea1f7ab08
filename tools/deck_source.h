// The readable deck source that talvo-deck compiles into talvo.dck.
//
// One card a line: the card's name, then blanks or tabs, then its rank as a
// whole number, for example
//
//   # suit of clubs, Ace high
//   Two of Clubs        2
//   Ace of Clubs       14
//
// The rank is the line's last word; everything before it, without the
// blanks around it, is the name, which may itself hold single blanks. Lines
// that are empty, hold only blanks, or whose first non-blank byte is '#' are
// comments. Lines end in LF or CR LF. The order of the card lines is the
// order of the records in the deck file, because the door picks cards by
// record index.
//
// A source is sound when it has exactly 52 cards, every name has 1 to 17
// bytes (the record's 18-byte field keeps a NUL) and no control bytes,
// every rank fits a signed 16-bit number, and no two ranks differ by more
// than a signed 16-bit difference can hold (the door compares ranks by
// their 16-bit differences). Names may use code page 437 bytes.
//
//   DeckSource deck = parse_deck_source(text, "data/deck.txt");
//   if (!deck.errors.empty()) ... each error reads "data/deck.txt:7: ..."
#ifndef TALVO_TOOLS_DECK_SOURCE_H_
#define TALVO_TOOLS_DECK_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

struct Card {
  std::string name;
  int16_t rank = 0;
};

struct DeckSource {
  std::vector<Card> cards;          // in source order; complete only without errors
  std::vector<std::string> errors;  // "SOURCE:LINE: what is wrong"
};

inline constexpr size_t kDeckCards = 52;
inline constexpr size_t kCardNameLength = 17;

DeckSource parse_deck_source(std::string_view text, std::string_view source_name);

}  // namespace tools

#endif  // TALVO_TOOLS_DECK_SOURCE_H_
