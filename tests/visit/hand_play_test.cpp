// Hand play as the caller sees it: the table, the bet prompt, raises, skips,
// help, the settlement and the after-hand menu. The injected clock picks the
// cards; every text is compared byte for byte. Under DRAWS RANDOM the
// random source picks them instead, whatever the clock says.
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <vector>

#include "tests/support/door_visit.h"
#include "tests/support/opening.h"
#include "tests/support/temp_data_dir.h"
#include "tests/visit/game_visit.h"

namespace {

using namespace game_visit;
using testing_support::DoorVisit;
using testing_support::from_menu;
using testing_support::kMenuPromptPlain;
using testing_support::kPressEnterPlain;
using testing_support::pass_opening;
using testing_support::player;
using testing_support::TempDataDir;

// A test stores a caller's record if it needs one, queues clock readings that choose the cards,
// and hands the typed answers to play, which runs the door to its end. The texts from the main
// menu on are then compared with texts built by the game_visit helpers, and the player file shows
// what was stored. Readings are used in the order queued, so their order must follow the deals and
// answers of the hand. The Draws tests at the end run a visit of their own, with a clock that
// stands still.
const std::string kCaller = "Ann Example";

// One caller's visit on a fresh data directory; `balance` and `hands` are
// the caller's stored record.
class HandPlay : public testing::Test {
 protected:
  // Each test gets its own directory, so records and lists left by one visit cannot reach another.
  void SetUp() override { dir_.write_basics(); }

  // The visit is made on the first call, and `ansi` counts only then; later calls return the same
  // visit whatever they pass. An ANSI test must therefore call visit(true) before anything else
  // touches the visit. The P typed here deals the first hand, so the answers given to play start
  // at the first bet prompt, or at the after-hand menu if the cards are consecutive.
  DoorVisit& visit(bool ansi = false) {
    if (!visit_) {
      visit_ = std::make_unique<DoorVisit>(testing_support::VisitOptions{.ansi = ansi, .args = {"talvo", dir_.prefix()}});
      pass_opening(*visit_);
      visit_->type("P");
    }
    return *visit_;
  }
  // Without this record the caller starts with 500 and no hands played.
  void store_caller(int32_t balance, int16_t hands) { dir_.write_players({player(kCaller, balance, hands)}); }
  // Types the answers, then hangs up; returns the texts from the main menu on.
  Texts play(const std::vector<std::string>& answers) {
    // The answers are all queued before the door runs. Running out of them is the hang-up, so a
    // list without E ends the visit at whatever prompt comes next.
    for (const std::string& answer : answers) visit().type(answer);
    EXPECT_EQ(visit().run(), 0);
    return from_menu(visit().texts());
  }
  // The caller's stored record after the visit.
  game::PlayerRecord stored_caller() {
    // The count check is an EXPECT, which does not stop the function, so an empty file must not be
    // indexed; a blank record is returned and the caller's comparisons fail instead.
    std::vector<game::PlayerRecord> records = dir_.read_players();
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? game::PlayerRecord{} : records[0];
  }

  // The directory is declared before the visit so that it is destroyed after it.
  TempDataDir dir_;
  std::unique_ptr<DoorVisit> visit_;
};

// The top-ten entry of one record, as show_top_ten sends it.
std::string shown_entry(int rank, const std::string& name, int hands, long balance, int gap = 16) {
  // The `%*s` with an empty string prints `gap` blanks. With the default of 16 the columns add up
  // to 4 + 31 + 1 + 5 + 16 + 10 = 67 characters after the CR. These are minimum widths: a longer
  // number pushes the line out instead of being cut.
  char text[128];
  std::snprintf(text, sizeof text, "\r%2d. %-31s %5d%*s%10ld", rank, name.c_str(), hands, gap, "", balance);
  return text;
}

// The five lies between the three and the eight, a spread of 5, which pays the bet of 5 once: 500
// becomes 505.
TEST_F(HandPlay, AWholePlainHandFromTheMenuToTheEnd) {
  visit().clock().push(deal(card(3), card(8)));
  visit().clock().push(third(card(5)));
  Texts texts = play({"B", "E"});
  EXPECT_EQ(texts, (Texts{kMenuPromptPlain} + plain_table(kCaller, card(3), card(8), 500) +
                    Texts{kBetPromptPlain, win_plain(card(5)), kMenuPromptPlain, leaving_plain(kCaller),
                          kTopTenHeaderPlain, "\r\n", shown_entry(1, kCaller, 1, 505), "\r\r"}));
  game::PlayerRecord stored = stored_caller();
  EXPECT_EQ(stored.name_text(), kCaller);
  EXPECT_EQ(stored.balance, 505);
  EXPECT_EQ(stored.hands_played, 1);
  // The list file holds the same entry as the screen but starts it with LF where the screen has
  // CR, hence the substr(1).
  EXPECT_EQ(dir_.read_file("topten.lst"), "\n" + shown_entry(1, kCaller, 1, 505).substr(1));
}

// The third nine matches the pair and pays three times the bet, 500 + 15 = 515. Lower-case answers
// serve as well as capitals. In the top-ten entry the colour comes between the CR and the rank, so
// the CR of shown_entry is cut off and written before the colour.
TEST_F(HandPlay, AWholeAnsiHand) {
  visit(true).clock().push(deal(card(9), card(9, 2)));
  visit().clock().push(third(card(9, 3)));
  Texts texts = play({"b", "e"});
  EXPECT_EQ(texts,
            (Texts{testing_support::kMenuPromptAnsi} + ansi_table(kCaller, card(9), card(9, 2), 500) +
                Texts{kBetPromptAnsi,
                      "\r\x1b[8C\x1b[0;1;33mCard three is \x1b[0;1;34mNine of Spades   \x1b[0;1;5;31mYou Win!!!\x1b[0m",
                      testing_support::kMenuPromptAnsi,
                      "\r\x1b[0;1;37mDid you make the top ten \x1b[0;1;35mAnn Example\r",
                      "\r   \x1b[0;1;35mPlayer Name                   \x1b[0;1;36mNumber of Hands            "
                      "\x1b[0;1;32mBalance",
                      "\r\x1b[0;1;33m\n", "\r\x1b[0;1;33m" + shown_entry(1, kCaller, 1, 515).substr(1), "\r\r"}));
}

// The ranks are in the order drawn, and balance_after follows from the starting 500.
struct SettleCase {
  const char* name;
  int rank_one, rank_two, rank_three;
  bool won;
  int32_t balance_after;
};

class Settlement : public HandPlay, public testing::WithParamInterface<SettleCase> {};

// Each card takes a different suit, so equal ranks are still three distinct records: the nines are
// 28, 29 and 30. The clock cannot deal the same index twice.
TEST_P(Settlement, BetOfFiveOnAStartingBalanceOf500) {
  const SettleCase& c = GetParam();
  const int one = card(c.rank_one), two = card(c.rank_two, 1), three = card(c.rank_three, 2);
  visit().clock().push(deal(one, two));
  visit().clock().push(third(three));
  Texts texts = play({"B", "E"});
  // The menu prompt, 15 table texts and the bet prompt take indices 0 to 16, so the result is
  // texts[17]. The ASSERT stops the test before a short list is indexed past its end.
  ASSERT_GT(texts.size(), 18u);
  EXPECT_EQ(texts[17], c.won ? win_plain(three) : lose_plain(three));
  EXPECT_EQ(stored_caller().balance, c.balance_after);
  EXPECT_EQ(stored_caller().hands_played, 1);
}

// A matched pair pays 15, a spread of 2 or 4 pays 10 and a spread of 5 pays 5. A card equal to
// either end loses, as does one outside. The HighCardFirst cases show that the order of the first
// two cards does not matter: 6 and 4 pay like 4 and 6.
INSTANTIATE_TEST_SUITE_P(
    Hands, Settlement,
    testing::Values(SettleCase{"PairMatched", 9, 9, 9, true, 515}, SettleCase{"PairMissed", 9, 9, 10, false, 495},
                    SettleCase{"SpreadTwo", 4, 6, 5, true, 510}, SettleCase{"SpreadFour", 3, 7, 6, true, 510},
                    SettleCase{"SpreadFive", 3, 8, 4, true, 505}, SettleCase{"LowEnd", 3, 8, 3, false, 495},
                    SettleCase{"HighEnd", 3, 8, 8, false, 495}, SettleCase{"Outside", 3, 8, 12, false, 495},
                    SettleCase{"HighCardFirst", 8, 3, 4, true, 505}, SettleCase{"HighCardFirstNarrow", 6, 4, 5, true, 510},
                    SettleCase{"HighCardFirstEnd", 8, 3, 8, false, 495}),
    [](const testing::TestParamInfo<SettleCase>& param_info) { return param_info.param.name; });

// Only the two deals are queued, because a consecutive hand is over before a bet prompt and draws
// no card three.
TEST_F(HandPlay, ConsecutiveCardsInEitherOrderAreNotBet) {
  visit().clock().push(deal(card(7), card(8)));
  visit().clock().push(deal(card(8, 3), card(7, 1)));
  Texts texts = play({"P", "E"});
  const Texts first = plain_table(kCaller, card(7), card(8), 500);
  const Texts second = plain_table(kCaller, card(8, 3), card(7, 1), 500);
  // No hand was bet, so leaving stores nothing and shows no list.
  EXPECT_EQ(texts, (Texts{kMenuPromptPlain} + first + Texts{kConsecutivePlain, kMenuPromptPlain} + second +
                    Texts{kConsecutivePlain, kMenuPromptPlain, leaving_plain(kCaller), "\r\r"}));
  EXPECT_EQ(dir_.read_file("player.dat"), "");
  EXPECT_FALSE(dir_.exists("topten.lst"));
  EXPECT_EQ(visit().clock().readings_left(), 0u);
}

// An answer that is not a choice still uses up one reading and asks again, and the card of the
// last reading settles the hand. "Bx" counts as B by its first letter. The "q" falls on the
// after-hand menu, which simply repeats its prompt.
TEST_F(HandPlay, CardThreeIsDrawnAnewAfterEveryAnswer) {
  visit().clock().push(deal(card(3), card(8)));
  visit().clock().push(third(card(12)));  // after "x": a loss, were it bet
  visit().clock().push(third(card(11)));  // after "": a loss too
  visit().clock().push(third(card(5)));   // after "Bx": a win
  Texts texts = play({"x", "", "Bx", "q", "E"});
  const Texts table = plain_table(kCaller, card(3), card(8), 500);
  // The slice starts after the menu prompt and the table: three bet prompts, the win, and two menu
  // prompts.
  EXPECT_EQ(Texts(texts.begin() + 1 + table.size(), texts.begin() + 1 + table.size() + 6),
            (Texts{kBetPromptPlain, kBetPromptPlain, kBetPromptPlain, win_plain(card(5)), kMenuPromptPlain,
                   kMenuPromptPlain}));
  EXPECT_EQ(stored_caller().balance, 505);
}

// --- Raises -------------------------------------------------------------

const std::string kRaisePrompt = "\rEnter your raise Ann Example";
const std::string kRaiseTooSmall = "\rAnn Example Your raise must be at least 10";
const std::string kRaiseTooLarge = "\rAnn Example You can not raise more than 1/4 of your balance";

// A quarter of 100 is 25, so 26 is too large and 9 is below the least raise of 10. "letters" is
// refused as too small. The two eleven-digit numbers do not fit in 32 bits and must still get the
// refusal that fits their sign. A leading blank is accepted, so " 25" is the raise. Card three is
// drawn after the R, and the amounts typed later need no further reading.
TEST_F(HandPlay, RaiseAtOneHundredTakesTenToTwentyFive) {
  store_caller(100, 4);
  visit().clock().push(deal(card(3), card(9)));
  visit().clock().push(third(card(7)));
  Texts texts = play({"R", "26", "9", "letters", "99999999999", "-99999999999", " 25", "E"});
  // One menu prompt, 15 table texts and one bet prompt come first. The 14 texts compared are six
  // raise prompts, five refusals, the win, the menu prompt and the leaving text.
  const size_t after_prompt = 1 + 15 + 1;
  EXPECT_EQ(Texts(texts.begin() + after_prompt, texts.begin() + after_prompt + 14),
            (Texts{kRaisePrompt, kRaiseTooLarge, kRaisePrompt, kRaiseTooSmall, kRaisePrompt, kRaiseTooSmall,
                   kRaisePrompt, kRaiseTooLarge, kRaisePrompt, kRaiseTooSmall, kRaisePrompt, win_plain(card(7)),
                   kMenuPromptPlain, leaving_plain(kCaller)}));
  EXPECT_EQ(stored_caller().balance, 130);  // a bet of 5 + 25 on a spread of 6
  EXPECT_EQ(stored_caller().hands_played, 5);
}

// The message depends on the balance alone, since the door refuses before it asks for an amount.
struct NoRaiseCase {
  const char* name;
  int32_t balance;
  std::string message;
  int32_t balance_after;  // the hand is lost for the minimum bet
};

class NoRaise : public HandPlay, public testing::WithParamInterface<NoRaiseCase> {};

// A refused raise does not lead back to the bet prompt: the result follows the refusal directly.
// The ten lies outside three to nine, so the hand is lost.
TEST_P(NoRaise, TheHandIsPlayedForTheMinimum) {
  const NoRaiseCase& c = GetParam();
  store_caller(c.balance, 4);
  visit().clock().push(deal(card(3), card(9)));
  visit().clock().push(third(card(10)));
  Texts texts = play({"r", "E"});
  const size_t after_prompt = 1 + 15 + 1;
  ASSERT_GT(texts.size(), after_prompt + 2);
  EXPECT_EQ(texts[after_prompt], c.message);
  EXPECT_EQ(texts[after_prompt + 1], lose_plain(card(10)));
  EXPECT_EQ(stored_caller().balance, c.balance_after);
}

// The limits are tested on both sides. Zero is not negative, so it gets the message about 10. From
// 10 to 39 a quarter of the balance is still below the least raise: 39 / 4 is 9, while 40 / 4 is
// 10. At INT32_MIN the loss of 5 cannot be taken, and the balance stays there instead of wrapping
// to a positive one.
INSTANTIATE_TEST_SUITE_P(
    Balances, NoRaise,
    testing::Values(
        NoRaiseCase{"Negative", -20, "\rYou must have a positive balance to raise Ann Example", -25},
        NoRaiseCase{"Zero", 0, "\rYou must have at least 10 TALVO Dollars to raise Ann Example", -5},
        NoRaiseCase{"Nine", 9, "\rYou must have at least 10 TALVO Dollars to raise Ann Example", 4},
        NoRaiseCase{"Ten", 10, "\rYou need at least 40 TALVO Dollars to raise Ann Example", 5},
        NoRaiseCase{"ThirtyNine", 39, "\rYou need at least 40 TALVO Dollars to raise Ann Example", 34},
        NoRaiseCase{"Lowest", INT32_MIN, "\rYou must have a positive balance to raise Ann Example", INT32_MIN}),
    [](const testing::TestParamInfo<NoRaiseCase>& param_info) { return param_info.param.name; });

TEST_F(HandPlay, AnsiRaiseRefusalsAtABalanceBelowForty) {
  store_caller(39, 4);
  visit(true).clock().push(deal(card(3), card(9)));
  visit().clock().push(third(card(10)));
  Texts texts = play({"R", "E"});
  // The ANSI table is one text shorter than the plain one, which puts the refusal at index 16
  // instead of 17.
  const size_t after_prompt = 1 + 14 + 1;  // the menu, the ANSI table, the bet prompt
  ASSERT_GT(texts.size(), after_prompt);
  EXPECT_EQ(texts[after_prompt],
            "\r\x1b[0;1;37mYou need at least 40 \x1b[0;1;33mTALVO Dollars \x1b[0;1;37mto raise \x1b[0;1;31mAnn "
            "Example\x1b[0m");
}

// The matched pair would add 15 to a balance only 2 below the 32-bit maximum, and the hand would
// be number 32768, one more than an int16_t holds. Both must stop at their maximum, since wrapping
// would store negative numbers.
TEST_F(HandPlay, BalanceAndHandCountSaturate) {
  store_caller(INT32_MAX - 2, 32767);
  visit().clock().push(deal(card(9), card(9, 1)));
  visit().clock().push(third(card(9, 2)));
  Texts texts = play({"B", "E"});
  EXPECT_EQ(stored_caller().balance, INT32_MAX);
  EXPECT_EQ(stored_caller().hands_played, 32767);
}

// --- Skips and help -------------------------------------------------------

const std::string kSkipRefused = "\rYou can't skip 3 hands in a row!";
// A skipped hand still reveals the card that would have settled it.
std::string skipping(int index_three) { return "\r\rSkipping hand! Card Three was " + card_name(index_three); }

// A refused skip keeps the caller in the same hand: the prompt comes again and each answer draws a
// new card three, so the third hand needs three readings. The lost bet takes the balance from 500
// to 495 and clears the count, after which a skip is accepted again. Of the four hands only the
// bet one counts in the record.
TEST_F(HandPlay, TheThirdSkipInARowIsRefusedUntilABet) {
  visit().clock().push(deal(card(3), card(9)));
  visit().clock().push(third(card(5)));
  visit().clock().push(deal(card(3), card(9)));
  visit().clock().push(third(card(6)));
  visit().clock().push(deal(card(3), card(9)));
  visit().clock().push(third(card(7)));  // third S: refused
  visit().clock().push(third(card(8)));  // fourth S: refused
  visit().clock().push(third(card(12)));  // B
  visit().clock().push(deal(card(3), card(9)));
  visit().clock().push(third(card(13)));  // S after the bet: accepted
  Texts texts = play({"S", "P", "s", "P", "S", "S", "B", "P", "S", "E"});
  Texts expected{kMenuPromptPlain};
  const Texts table = plain_table(kCaller, card(3), card(9), 500);
  expected = expected + table + Texts{kBetPromptPlain, skipping(card(5)), kMenuPromptPlain} + table +
             Texts{kBetPromptPlain, skipping(card(6)), kMenuPromptPlain} + table +
             Texts{kBetPromptPlain, kSkipRefused, kBetPromptPlain, kSkipRefused, kBetPromptPlain,
                   lose_plain(card(12)), kMenuPromptPlain} +
             plain_table(kCaller, card(3), card(9), 495) +
             Texts{kBetPromptPlain, skipping(card(13)), kMenuPromptPlain, leaving_plain(kCaller)};
  ASSERT_GE(texts.size(), expected.size());
  // Only the first part is compared, because the top-ten list follows the leaving text once a hand
  // has been bet.
  EXPECT_EQ(Texts(texts.begin(), texts.begin() + expected.size()), expected);
  EXPECT_EQ(stored_caller().hands_played, 1);
}

// Two skips are followed by a consecutive hand and a hand ended by H, and the next S must still be
// refused as the third. H uses up a reading for card three, shows the file, waits for Enter and
// goes to the after-hand menu without settling the hand. The empty answer is for that wait. There
// is no E, so the caller hangs up at the last bet prompt.
TEST_F(HandPlay, NeitherAConsecutiveHandNorHelpResetsTheSkips) {
  dir_.write_file("help.fil", "Bet on the third card.\r\n");
  visit().clock().push(deal(card(3), card(9)));
  visit().clock().push(third(card(5)));
  visit().clock().push(deal(card(3), card(9)));
  visit().clock().push(third(card(6)));
  visit().clock().push(deal(card(7), card(8)));  // consecutive
  visit().clock().push(deal(card(3), card(9)));
  visit().clock().push(third(card(7)));  // H
  visit().clock().push(deal(card(3), card(9)));
  visit().clock().push(third(card(8)));  // S: refused
  Texts texts = play({"S", "P", "S", "P", "P", "h", "", "P", "S"});
  const Texts table = plain_table(kCaller, card(3), card(9), 500);
  Texts expected = Texts{kMenuPromptPlain} + table + Texts{kBetPromptPlain, skipping(card(5)), kMenuPromptPlain} +
                   table + Texts{kBetPromptPlain, skipping(card(6)), kMenuPromptPlain} +
                   plain_table(kCaller, card(7), card(8), 500) + Texts{kConsecutivePlain, kMenuPromptPlain} + table +
                   Texts{kBetPromptPlain, "Bet on the third card.\r\n", kPressEnterPlain, kMenuPromptPlain} + table +
                   Texts{kBetPromptPlain, kSkipRefused, kBetPromptPlain};
  EXPECT_EQ(texts, expected);
}

// --- The after-hand menu ----------------------------------------------------

TEST_F(HandPlay, StatusAndTopTenThenTheNextHandAtOnce) {
  // The list names somebody who is not in the player file, so seeing that entry shows that T sends
  // the file as it stands and does not rebuild it.
  dir_.write_file("topten.lst", "\n 1. Somebody                           3                    900");
  visit().clock().push(deal(card(3), card(9)));
  visit().clock().push(third(card(12)));
  visit().clock().push(deal(card(4), card(10)));
  // The first "x" falls on the menu and repeats its prompt. After "t" the door waits for Enter:
  // the second "x" only repeats that request, and the empty answer deals the next hand without a
  // menu in between.
  Texts texts = play({"B", "x", "t", "x", ""});
  const Texts table = plain_table(kCaller, card(3), card(9), 500);
  Texts expected = Texts{kMenuPromptPlain} + table +
                   Texts{kBetPromptPlain, lose_plain(card(12)), kMenuPromptPlain, kMenuPromptPlain,
                         "\rAnn Example your current status:", "\rNumber of hands 1", "\rCurrent balance 495",
                         kTopTenHeaderPlain, "\r\n", "\r 1. Somebody                           3                    900",
                         kPressEnterPlain, kPressEnterPlain} +
                   plain_table(kCaller, card(4), card(10), 495) + Texts{kBetPromptPlain};
  EXPECT_EQ(texts, expected);
}

// --- Random draws ------------------------------------------------------------

// The cards of 20 hands under a clock that stands at 12:30:10.75: the name
// lines of the tables and the names of the third cards. Each hand is bet;
// a consecutive one has no bet prompt, and its B is lost on the after-hand
// menu, which asks again.
struct Drawn {
  // The tables keep their order and repeats so that they can be counted; the third cards are a
  // set, whose size tells how many different ones were seen.
  std::vector<std::string> tables;
  std::set<std::string> thirds;
};

Drawn twenty_hands_under_a_stopped_clock(const std::string& config) {
  TempDataDir dir;
  dir.write_basics();
  dir.write_config(config);
  DoorVisit visit({.args = {"talvo", dir.prefix()}});
  // The fallback answers when no reading is queued, so with an empty queue the clock reads the
  // same for every draw.
  visit.clock().set_fallback({12, 30, 10, 75});
  pass_opening(visit);
  visit.type("P");
  // The P typed above deals the first hand and each round's P deals one more, which makes 21 deals
  // for 20 bets.
  for (int hand = 0; hand < 20; ++hand) {
    visit.type("B");
    visit.type("P");
  }
  EXPECT_EQ(visit.run(), 0);
  Drawn drawn;
  const std::string names_line = "\r        \xba   ";
  const std::string card_three = "\r        Card three is ";
  for (const std::string& text : visit.texts()) {
    // Other lines of the box may start with the same border and blanks; a character that is not
    // blank right after them marks the line with the card names.
    if (text.rfind(names_line, 0) == 0 && text.size() > names_line.size() && text[names_line.size()] != ' ') {
      drawn.tables.push_back(text);
    } else if (text.rfind(card_three, 0) == 0) {
      // The name is what stands between the opening words and "   You ", so winning and losing
      // texts give the same string for the same card.
      drawn.thirds.insert(text.substr(card_three.size(), text.find("   You ") - card_three.size()));
    }
  }
  return drawn;
}

// Index 10 has rank 4, index 37 rank 11 and index 28 rank 9, so every bet wins and no hand is
// consecutive. The balance grows from hand to hand, yet one expected line built with 500 serves
// for all tables, because element 6 is the line of names and holds no balance.
TEST(Draws, WithoutTheSettingEveryHandIsTheClocksDraw) {
  const Drawn drawn = twenty_hands_under_a_stopped_clock("PASSWORD secret\r\n");
  ASSERT_EQ(drawn.tables.size(), 21u);  // the 21st hand is dealt when the caller hangs up
  // 10.75 gives cards 10 and 37, and card three (10 + 75) / 3 = 28.
  for (const std::string& table : drawn.tables) EXPECT_EQ(table, plain_table(kCaller, 10, 37, 500)[6]);
  EXPECT_EQ(drawn.thirds, std::set<std::string>{card_name(28)});
}

// The clock is the same as in the test above, so a difference between tables can only come from
// the random source. The test asks for no more than two different results, as the cards themselves
// cannot be foretold.
TEST(Draws, DrawsRandomGivesDifferentCardsUnderTheSameClock) {
  const Drawn drawn = twenty_hands_under_a_stopped_clock("PASSWORD secret\r\nDRAWS RANDOM\r\n");
  ASSERT_EQ(drawn.tables.size(), 21u);
  // By chance all 21 tables would agree once in 52^40 or so.
  EXPECT_GT(std::set<std::string>(drawn.tables.begin(), drawn.tables.end()).size(), 1u);
  EXPECT_GT(drawn.thirds.size(), 1u);
}

}  // namespace
