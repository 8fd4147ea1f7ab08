// The arithmetic of a hand: settlement, the no-bet rule, saturation and the
// reading of raise amounts.
#include "game/betting.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace game::betting {
namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

struct SettleCase {
  int16_t one, two, three;
  int32_t bet;
  bool won;
  int64_t change;
};

TEST(Settle, PaysByTheSpreadAndNeverOnTheEnds) {
  const SettleCase cases[] = {
      {9, 9, 9, 5, true, 15},     // a pair matched pays three bets
      {9, 9, 8, 5, false, -5},    // a pair is no spread: nothing else wins
      {9, 9, 10, 5, false, -5},
      {4, 6, 5, 5, true, 10},     // spread 2
      {3, 7, 5, 30, true, 60},    // spread 4, a raised bet
      {3, 8, 5, 5, true, 5},      // spread 5 pays one bet
      {3, 8, 3, 5, false, -5},    // the ends lose
      {3, 8, 8, 5, false, -5},
      {3, 8, 2, 5, false, -5},
      {8, 3, 5, 5, true, 5},      // either order of cards one and two
      {6, 4, 5, 5, true, 10},
      {8, 3, 8, 5, false, -5},
      {2, 14, 13, 536870916, true, 536870916},
      {7, 7, 7, 715827882, true, 2147483646},  // 3 x bet past 32 bits is no wrap
  };
  for (const SettleCase& c : cases) {
    Settlement s = settle(c.one, c.two, c.three, c.bet);
    EXPECT_EQ(s.won, c.won) << c.one << "/" << c.two << " third " << c.three;
    EXPECT_EQ(s.change, c.change) << c.one << "/" << c.two << " third " << c.three;
  }
  EXPECT_EQ(settle(7, 7, 7, 800000000).change, 2400000000);
}

TEST(Consecutive, OnlyRanksThatDifferByOne) {
  EXPECT_TRUE(consecutive(7, 8));
  EXPECT_TRUE(consecutive(8, 7));
  EXPECT_FALSE(consecutive(7, 7));
  EXPECT_FALSE(consecutive(7, 9));
  // The difference is taken as a number: no 16-bit wrap makes these neighbours.
  EXPECT_FALSE(consecutive(32767, -32768));
  EXPECT_FALSE(consecutive(-32768, 32767));
}

TEST(Saturation, BalanceAndHandCountStopAtTheirLimits) {
  EXPECT_EQ(add_to_balance(100, 15), 115);
  EXPECT_EQ(add_to_balance(-20, -5), -25);
  EXPECT_EQ(add_to_balance(kMax - 1, 15), kMax);
  EXPECT_EQ(add_to_balance(kMax, 2400000000), kMax);
  EXPECT_EQ(add_to_balance(kMin + 1, -5), kMin);
  EXPECT_EQ(add_to_balance(kMin, -536870916), kMin);
  EXPECT_EQ(count_hand(0), 1);
  EXPECT_EQ(count_hand(-1), 0);
  EXPECT_EQ(count_hand(32766), 32767);
  EXPECT_EQ(count_hand(32767), 32767);
}

TEST(ReadAmount, AsAtolReadsItButWithoutOverflow) {
  const struct {
    const char* text;
    int64_t amount;
  } cases[] = {
      {"25", 25},          {"  -20", -20},       {"\t12", 12},      {"+7x", 7},
      {"1 2", 1},          {"abc", 0},           {"", 0},           {"-", 0},
      {"- 5", 0},          {"0010", 10},         {"2147483648", 2147483648},
      {"999999999999", 999999999999},            {"-99999999999", -99999999999},
  };
  for (const auto& c : cases) EXPECT_EQ(read_amount(c.text), c.amount) << '"' << c.text << '"';
  // However long, the amount stays far beyond any 32-bit value, of its sign.
  EXPECT_GT(read_amount("99999999999999999999999999999999"), int64_t{kMax});
  EXPECT_LT(read_amount("-99999999999999999999999999999999"), int64_t{kMin});
}

}  // namespace
}  // namespace game::betting
