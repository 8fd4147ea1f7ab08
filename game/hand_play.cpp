// The game itself: hand after hand until the caller leaves.
//
// Each hand draws cards one and two by the clock (by the random source under
// DRAWS RANDOM: read_draw_time), shows the table and the pot, and unless the
// two are consecutive asks B(et), R(aise), S(kip) or H(elp). Card three is
// drawn anew after every answer at that prompt, before the answer is looked
// at. A bet is settled on door.current_player in memory (betting.h); the
// after-hand menu then offers the next hand (P), the caller's status and the
// top ten (T) or leaving (E), which stores the standings and ends the door. play_hands never returns; a visit that ends
// in any other way after a hand has its standings stored by door_main.
//
// Raising needs a balance of at least 40: below that no amount can be both
// at least 10 and at most a quarter of the balance, so the caller is told
// why and the hand is played for the minimum bet instead of asking forever.
#include <cctype>
#include <cstdint>
#include <string>

#include "game/betting.h"
#include "game/game_parts.h"

namespace game {

namespace {

struct Text {
  const char* ansi;
  const char* plain;
};

// Sends the variant of `text` that the node takes (its ansi flag is read
// anew for every text).
template <typename... Arguments>
void say(Door& door, const Text& text, Arguments... arguments) {
  const char* format = door.link.ansi() ? text.ansi : text.plain;
  if constexpr (sizeof...(arguments) == 0) {
    door.link.host_printf("%s", format);
  } else {
    door.link.host_printf(format, arguments...);
  }
}

// --- The table -------------------------------------------------------------

constexpr const char* kAnsiWelcome =
    "\r\r\x1b[18C\x1b[0;31;41m|  \x1b[34mWelcome \x1b[0;1;33;41m%s\x1b[0m\x1b[0;34;41m to TALVO\x1b[31m  |\x1b[0m";
constexpr const char* kAnsiTop =
    "\r\r\r\r\x1b[8C\x1b[0;31;44m\xc9\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbb\x1b[21C"
    "\xc9\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbb\x1b[0m";
constexpr const char* kAnsiTitles =
    "\r\x1b[8C\x1b[0;31;44m\xba  \x1b[0;1;33;44mCard One\x1b[0m\x1b[0;31;44m      \xba\x1b[21C\xba  "
    "\x1b[0;1;33;44mCard Two\x1b[0m\x1b[0;31;44m      \xba\x1b[0m";
constexpr const char* kAnsiEmpty = "\r\x1b[8C\x1b[0;31;44m\xba                \xba\x1b[21C\xba                \xba\x1b[0m";
constexpr const char* kAnsiNames =
    "\r\x1b[8C\x1b[0;31;44m\xba  \x1b[0;1;37;40m  %-18s\x1b[16C\x1b[0m\x1b[0;31;44m\xba  \x1b[0;1;37;40m  %s";
constexpr const char* kAnsiBottom =
    "\r\x1b[8C\x1b[0;31;44m\xc8\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbc\x1b[21C"
    "\xc8\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbc\x1b[0m";
constexpr const char* kAnsiMinimum = "\r\r\x1b[28C\x1b[0;1;36mMinimum Bet is 5";
constexpr const char* kAnsiPot = "\r\r\x1b[42C\x1b[0;1;33mYou have \x1b[0;1;31m%ld \x1b[0;1;33min your pot.\r";

constexpr const char* kPlainWelcome = "\r\r                 Welcome %s to Talvo";
constexpr const char* kPlainGap = "\r\r\r";
constexpr const char* kPlainTop =
    "\r        \xc9\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbb                    "
    "\xc9\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbb";
constexpr const char* kPlainEmpty = "\r        \xba                \xba                    \xba                \xba";
constexpr const char* kPlainTitles = "\r        \xba  Card One      \xba                    \xba  Card Two      \xba";
constexpr const char* kPlainNames = "\r        \xba   %-18s                \xba   %s";
constexpr const char* kPlainBottom =
    "\r        \xc8\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbc                    "
    "\xc8\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbc";
constexpr const char* kPlainMinimum = "\r\r                           Minimum Bet is 5";
constexpr const char* kPlainPot = "\r\r                                       You have %ld in your pot";

constexpr int kEmptyBoxLinesUnderNames = 5;

// --- Prompts and answers ---------------------------------------------------

constexpr Text kBetPrompt{
    "\r   \x1b[0;1;33m<\x1b[0;1;31mB\x1b[0;1;33m>et  <\x1b[0;1;31mR\x1b[0;1;33m>aise  <\x1b[0;1;31mS\x1b[0;1;33m>kip  "
    "<\x1b[0;1;31mH\x1b[0;1;33m>elp  > \x1b[0m",
    "\r   <B>et  <R>aise  <S>kip  <H>elp  > "};
constexpr Text kConsecutive{"\r\x1b[0;1;37mCards are Consecutive.  \x1b[0;1;31mNo Bet!!!\x1b[0m",
                            "\rCards are Consecutive.  No Bet!!!"};
constexpr Text kSkipRefused{"\r\x1b[0;1;34mYou can't skip 3 hands in a row!", "\rYou can't skip 3 hands in a row!"};
constexpr Text kSkipping{"\r\r\x1b[0;1;33mSkipping hand! Card Three was \x1b[0;1;36m%s",
                         "\r\rSkipping hand! Card Three was %s"};
constexpr Text kWin{"\r\x1b[8C\x1b[0;1;33mCard three is \x1b[0;1;34m%s   \x1b[0;1;5;31mYou Win!!!\x1b[0m",
                    "\r        Card three is %s   You Win!!!"};
constexpr Text kLose{"\r\x1b[8C\x1b[0;1;33mCard three is \x1b[0;1;34m%s   \x1b[0;1;5;31mYou Lose!!!\x1b[0m",
                     "\r        Card three is %s   You Lose!!!"};

constexpr Text kRaiseNegative{"\r\x1b[0;1;37mYou must have a positive balance to raise \x1b[0;1;31m%s\x1b[0m",
                              "\rYou must have a positive balance to raise %s"};
constexpr Text kRaiseBelowTen{
    "\r\x1b[0;1;37mYou must have at least 10 \x1b[0;1;33mTALVO Dollars \x1b[0;1;37m to raise \x1b[0;1;31m%s",
    "\rYou must have at least 10 TALVO Dollars to raise %s"};
constexpr Text kRaiseBelowForty{
    "\r\x1b[0;1;37mYou need at least 40 \x1b[0;1;33mTALVO Dollars \x1b[0;1;37mto raise \x1b[0;1;31m%s\x1b[0m",
    "\rYou need at least 40 TALVO Dollars to raise %s"};
constexpr Text kRaisePrompt{"\r\x1b[0;1;33mEnter your raise \x1b[0;1;36m%s \x1b[0;1;33m> \x1b[0m", "\rEnter your raise %s"};
constexpr Text kRaiseTooSmall{"\r\x1b[0;1;31m%s \x1b[0;1;37mYour raise must be at least \x1b[0;1;32m10",
                              "\r%s Your raise must be at least 10"};
constexpr Text kRaiseTooLarge{
    "\r\x1b[0;1;31m%s \x1b[0;1;37mYou can not raise more than \x1b[0;1;34m1/4 \x1b[0;1;37mof your balance\x1b[0m",
    "\r%s You can not raise more than 1/4 of your balance"};

constexpr Text kStatusName{"\r\x1b[0;1;31m%s \x1b[0;1;37myour current status:", "\r%s your current status:"};
constexpr Text kStatusHands{"\r\x1b[0;1;33mNumber of hands \x1b[0;1;31m%d", "\rNumber of hands %d"};
constexpr Text kStatusBalance{"\r\x1b[0;1;33mCurrent balance \x1b[0;1;31m%ld", "\rCurrent balance %ld"};
constexpr Text kLeaving{"\r\x1b[0;1;37mDid you make the top ten \x1b[0;1;35m%s\r", "\rDid you make the top ten %s\r"};
constexpr const char* kAfterLeaving = "\r\r";

constexpr const char* kHelpFile = "help.fil";
constexpr uint16_t kSkipsInARow = 3;
constexpr uint16_t kRaiseAnswerLength = 12;
constexpr uint16_t kMenuAnswerLength = 2;

// The state of one hand: cards one and two as drawn, and their indices for
// the draws of card three.
struct Hand {
  uint16_t index_one = 0, index_two = 0;
  std::string name_one, name_two;
  int16_t rank_one = 0, rank_two = 0;
};

// Clears the input line, reads the caller's next answer into it and returns
// its first character in capitals (NUL for an empty line).
char read_answer(Door& door, uint16_t length) {
  door.input_line[0] = '\0';
  door.link.host_read_line(door.input_line, length);
  return static_cast<char>(std::toupper(static_cast<unsigned char>(door.input_line[0])));
}

Hand deal(Door& door) {
  Hand hand;
  TimeOfDay time;
  read_draw_time(door, time);
  first_card_indices(time, hand.index_one, hand.index_two);
  draw_card(door, hand.index_one);
  hand.name_one = door.current_card.name_text();
  hand.rank_one = door.current_card.rank;
  draw_card(door, hand.index_two);
  hand.name_two = door.current_card.name_text();
  hand.rank_two = door.current_card.rank;
  return hand;
}

// Card three goes into door.current_card.
void draw_third_card(Door& door, const Hand& hand) {
  TimeOfDay time;
  read_draw_time(door, time);
  draw_card(door, third_card_index(time, hand.index_one, hand.index_two));
}

void show_table(Door& door, const Hand& hand) {
  hostlink::HostLink& link = door.link;
  const long balance = door.current_player.balance;
  if (link.ansi()) {
    clear_screen(door);
    link.host_printf(kAnsiWelcome, link.caller_name().c_str());
    link.host_printf("%s", kAnsiTop);
    link.host_printf("%s", kAnsiTitles);
    link.host_printf("%s", kAnsiEmpty);
    link.host_printf(kAnsiNames, hand.name_one.c_str(), hand.name_two.c_str());
    for (int i = 0; i < kEmptyBoxLinesUnderNames; ++i) link.host_printf("%s", kAnsiEmpty);
    link.host_printf("%s", kAnsiBottom);
    link.host_printf("%s", kAnsiMinimum);
    link.host_printf(kAnsiPot, balance);
  } else {
    link.host_printf(kPlainWelcome, link.caller_name().c_str());
    link.host_printf("%s", kPlainGap);
    link.host_printf("%s", kPlainTop);
    link.host_printf("%s", kPlainEmpty);
    link.host_printf("%s", kPlainTitles);
    link.host_printf("%s", kPlainEmpty);
    link.host_printf(kPlainNames, hand.name_one.c_str(), hand.name_two.c_str());
    for (int i = 0; i < kEmptyBoxLinesUnderNames; ++i) link.host_printf("%s", kPlainEmpty);
    link.host_printf("%s", kPlainBottom);
    link.host_printf("%s", kPlainMinimum);
    link.host_printf(kPlainPot, balance);
  }
}

void show_bet_prompt(Door& door) {
  ask_one_key(door);
  say(door, kBetPrompt);
}

// The raise the caller adds to the minimum bet: at least kLeastRaise and at
// most a quarter of the balance, or 0 when the balance allows none.
int32_t ask_raise(Door& door) {
  const int32_t balance = door.current_player.balance;
  if (balance < 0) {
    say(door, kRaiseNegative, door.link.caller_name().c_str());
    return 0;
  }
  if (balance < betting::kLeastRaise) {
    say(door, kRaiseBelowTen, door.link.caller_name().c_str());
    return 0;
  }
  if (balance < betting::kLeastBalanceForARaise) {
    say(door, kRaiseBelowForty, door.link.caller_name().c_str());
    return 0;
  }
  for (;;) {
    say(door, kRaisePrompt, door.link.caller_name().c_str());
    read_answer(door, kRaiseAnswerLength);
    const int64_t amount = betting::read_amount(door.input_line);
    if (amount < betting::kLeastRaise) {
      say(door, kRaiseTooSmall, door.link.caller_name().c_str());
    } else if (amount > balance / 4) {
      say(door, kRaiseTooLarge, door.link.caller_name().c_str());
    } else {
      return static_cast<int32_t>(amount);
    }
  }
}

// Card three is in door.current_card. The hand is settled on the record
// before its text goes out, so a caller who is gone by then has played it.
void settle(Door& door, const Hand& hand, int32_t bet) {
  PlayerRecord& player = door.current_player;
  const betting::Settlement outcome = betting::settle(hand.rank_one, hand.rank_two, door.current_card.rank, bet);
  player.hands_played = betting::count_hand(player.hands_played);
  player.balance = betting::add_to_balance(player.balance, outcome.change);
  ++door.hands_this_visit;
  const std::string card_three(door.current_card.name_text());
  say(door, outcome.won ? kWin : kLose, card_three.c_str());
}

// The bet prompt until the hand is bet, skipped or ended by help.
// `skip_count` counts the skips since the last bet.
void take_bet(Door& door, const Hand& hand, uint16_t& skip_count) {
  for (;;) {
    show_bet_prompt(door);
    const char answer = read_answer(door, kMenuAnswerLength);
    draw_third_card(door, hand);
    switch (answer) {
      case 'H':
        show_text_file(door, kHelpFile);
        return;
      case 'S': {
        if (skip_count + 1 >= kSkipsInARow) {
          say(door, kSkipRefused);
          break;
        }
        ++skip_count;
        const std::string card_three(door.current_card.name_text());
        say(door, kSkipping, card_three.c_str());
        return;
      }
      case 'R': {
        // A raise is at most a quarter of a 32-bit balance: the sum fits.
        const int32_t bet = betting::kMinimumBet + ask_raise(door);
        skip_count = 0;
        settle(door, hand, bet);
        return;
      }
      case 'B':
        skip_count = 0;
        settle(door, hand, betting::kMinimumBet);
        return;
      default:
        break;  // no key: the prompt again, no message
    }
  }
}

// The after-hand menu; returns when the next hand is to be dealt.
void after_hand_menu(Door& door) {
  for (;;) {
    door.input_line[0] = '\0';
    show_menu_prompt(door);
    switch (read_answer(door, kMenuAnswerLength)) {
      case 'P':
        return;
      case 'T':
        say(door, kStatusName, door.link.caller_name().c_str());
        say(door, kStatusHands, static_cast<int>(door.current_player.hands_played));
        say(door, kStatusBalance, static_cast<long>(door.current_player.balance));
        show_top_ten(door);
        press_enter(door);
        door.link.host_yield();
        return;
      case 'E':
        say(door, kLeaving, door.link.caller_name().c_str());
        save_standings(door);
        door.link.host_printf("%s", kAfterLeaving);
        door_exit(0);
      default:
        break;  // no key: the menu again, no message
    }
  }
}

}  // namespace

void play_hands(Door& door) {
  uint16_t skip_count = 0;
  for (;;) {
    const Hand hand = deal(door);
    show_table(door, hand);
    if (betting::consecutive(hand.rank_one, hand.rank_two)) {
      say(door, kConsecutive);
    } else {
      take_bet(door, hand, skip_count);
    }
    after_hand_menu(door);
  }
}

}  // namespace game
