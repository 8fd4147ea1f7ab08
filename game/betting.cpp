// The arithmetic of a hand (see betting.h).
#include "game/betting.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace game::betting {

namespace {

// Settles bets and reads amounts in 64 bits, narrowing only where a balance is stored. settle
// yields a signed change that add_to_balance can take as it is, whatever the size of the bet.
constexpr int32_t kPairPays = 3;
constexpr int32_t kNarrowPays = 2;
constexpr int32_t kWidePays = 1;
constexpr int32_t kWidestNarrowSpread = 4;
constexpr int64_t kAmountCeiling = int64_t{1} << 40;

}  // namespace

bool consecutive(int16_t rank_one, int16_t rank_two) {
  int32_t difference = int32_t{rank_one} - int32_t{rank_two};
  return difference == 1 || difference == -1;
}

Settlement settle(int16_t rank_one, int16_t rank_two, int16_t rank_three, int32_t bet) {
  const int32_t low = std::min(rank_one, rank_two);
  const int32_t high = std::max(rank_one, rank_two);
  const int32_t spread = high - low;
  bool won;
  int32_t pays;
  if (spread == 0) {
    won = rank_three == low;
    pays = kPairPays;
  } else {
    // Strictly between: with 3 and 8, only 4 to 7 win. A spread of 1 could never win, hence the
    // separate check by consecutive.
    won = low < rank_three && rank_three < high;
    pays = spread <= kWidestNarrowSpread ? kNarrowPays : kWidePays;
  }
  // Widened before multiplying: 3 * 800000000 does not fit in 32 bits.
  return Settlement{won, won ? int64_t{pays} * bet : -int64_t{bet}};
}

int32_t add_to_balance(int32_t balance, int64_t change) {
  int64_t sum = int64_t{balance} + change;
  return static_cast<int32_t>(std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

int16_t count_hand(int16_t hands_played) {
  return hands_played == std::numeric_limits<int16_t>::max() ? hands_played
                                                             : static_cast<int16_t>(hands_played + 1);
}

int64_t read_amount(const char* text) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t magnitude = 0;
  for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
    // Tested before the digit is added, so the result stays below 2^44; further digits are passed
    // over.
    if (magnitude < kAmountCeiling) magnitude = magnitude * 10 + (*text - '0');
  }
  return negative ? -magnitude : magnitude;
}

}  // namespace game::betting
