// The arithmetic of a hand: when two cards allow no bet, what a bet wins or
// loses, how the balance and the hand count change, and how a typed raise
// amount is read. Pure functions; hand_play.cpp does the talking.
//
//   if (betting::consecutive(rank_one, rank_two)) ... no bet ...
//   betting::Settlement s = betting::settle(rank_one, rank_two, rank_three, bet);
//   player.balance = betting::add_to_balance(player.balance, s.change);
//
// Money is signed 32-bit: a balance saturates at INT32_MIN and INT32_MAX
// instead of wrapping, and the hand count stops at INT16_MAX. Ranks are
// compared as the numbers they are, so no rank difference wraps either.
#ifndef TALVO_GAME_BETTING_H_
#define TALVO_GAME_BETTING_H_

#include <cstdint>

namespace game::betting {

constexpr int32_t kMinimumBet = 5;
// The least balance with which a raise is asked for at all, and the least
// raise.
constexpr int32_t kLeastRaise = 10;
// The least balance whose quarter reaches kLeastRaise: below it (and from
// kLeastRaise up) no raise amount can be accepted.
constexpr int32_t kLeastBalanceForARaise = 4 * kLeastRaise;

// Two cards whose ranks differ by exactly 1: the hand is not bet.
bool consecutive(int16_t rank_one, int16_t rank_two);

struct Settlement {
  bool won = false;
  // What the bet adds to the balance: 3, 2 or 1 times the bet on a win (a
  // pair matched, a spread of 2 to 4, a wider spread), minus the bet on a
  // loss.
  int64_t change = 0;
};

// Settles a bet on cards one and two (any order) and card three. The ends
// of a spread lose; a pair wins only on its own rank.
Settlement settle(int16_t rank_one, int16_t rank_two, int16_t rank_three, int32_t bet);

// balance + change, held within the signed 32-bit range.
int32_t add_to_balance(int32_t balance, int64_t change);

// hands_played + 1, stopping at INT16_MAX.
int16_t count_hand(int16_t hands_played);

// Reads a typed amount the way the C library's atol does (leading white
// space, an optional sign, digits up to the first other character; no digits
// give 0), but never overflows: the magnitude stops growing past 2^40, far
// beyond any 32-bit amount, so a huge answer stays huge and a very negative
// one stays very negative.
int64_t read_amount(const char* text);

}  // namespace game::betting

#endif  // TALVO_GAME_BETTING_H_
