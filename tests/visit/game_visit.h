// What the tests of the game share: the card draws chosen through the
// injected clock, and the texts of a hand's table as the caller sees them.
//
//   DoorVisit visit({.args = {"talvo", dir.prefix()}});
//   visit.clock().push(deal(card(7), card(9)));   // cards one and two
//   visit.clock().push(third(card(8, 1)));         // card three, after the answer
//
// Card indices name records of testing_support::standard_deck(): rank 2 to
// 14, suit 0 to 3.
#ifndef TALVO_TESTS_VISIT_GAME_VISIT_H_
#define TALVO_TESTS_VISIT_GAME_VISIT_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "game/records.h"
#include "platform/clock.h"

namespace game_visit {

// Texts as the caller receives them, one after another.
using Texts = std::vector<std::string>;
inline Texts operator+(Texts a, const Texts& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A player record in brief, for comparing whole player files.
struct Row {
  std::string name;
  int32_t balance;
  int16_t hands;
  bool operator==(const Row&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << row.name << "/" << row.balance << "/" << row.hands;
}
inline std::vector<Row> rows(const std::vector<game::PlayerRecord>& records) {
  std::vector<Row> out;
  for (const game::PlayerRecord& r : records) out.push_back({std::string(r.name_text()), r.balance, r.hands_played});
  return out;
}

// The deck record of a rank and suit.
inline int card(int rank, int suit = 0) { return 4 * (rank - 2) + suit; }
std::string card_name(int index);

// The clock reading that draws cards one and two at these (distinct)
// indices.
platform::DayTime deal(int index_one, int index_two);
// A clock reading that draws card three at `index` (which must be neither
// index of cards one and two).
platform::DayTime third(int index);

// The hand's table, text by text.
std::vector<std::string> plain_table(const std::string& caller, int index_one, int index_two, long balance);
std::vector<std::string> ansi_table(const std::string& caller, int index_one, int index_two, long balance);

inline const std::string kBetPromptPlain = "\r   <B>et  <R>aise  <S>kip  <H>elp  > ";
inline const std::string kBetPromptAnsi =
    "\r   \x1b[0;1;33m<\x1b[0;1;31mB\x1b[0;1;33m>et  <\x1b[0;1;31mR\x1b[0;1;33m>aise  <\x1b[0;1;31mS\x1b[0;1;33m>kip  "
    "<\x1b[0;1;31mH\x1b[0;1;33m>elp  > \x1b[0m";
inline const std::string kConsecutivePlain = "\rCards are Consecutive.  No Bet!!!";
inline const std::string kTopTenHeaderPlain = "\r   Player Name                   Number of Hands            Balance";
inline const std::string kNoOnePlain = "\r\rNo one on the list!";

std::string win_plain(int index_three);
std::string lose_plain(int index_three);
// "\rDid you make the top ten <caller>\r"
std::string leaving_plain(const std::string& caller);

// One whole visit of `caller` on the data directory `prefix` (made by
// TempDataDir::write_basics): one hand of cards 2 and 5 bet for 5 with card
// three at `index_three`, then E. Returns the door's exit code.
int visit_with_one_hand(const std::string& prefix, const std::string& caller, int index_three);

}  // namespace game_visit

#endif  // TALVO_TESTS_VISIT_GAME_VISIT_H_
