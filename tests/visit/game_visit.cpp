// The shared pieces of the game's tests (see game_visit.h).
#include "tests/visit/game_visit.h"

#include <algorithm>
#include <cstdio>

#include "tests/support/door_visit.h"
#include "tests/support/opening.h"
#include "tests/support/temp_data_dir.h"

namespace game_visit {

namespace {

// Builds the expected texts and the clock readings that the game's tests share. The reading
// builders turn wanted deck indices back into times of day, undoing the door's index rules, so a
// test can choose its cards. The table builders list what the caller receives for one hand, in
// sending order, with card names taken from the standard deck. The visit helper puts these
// together into a complete visit of one hand. Card names go through one formatter for strings,
// balances through another for numbers.
std::string format(const char* pattern, const std::string& a, const std::string& b = "") {
  // A pattern with a single %s is fine too: snprintf ignores the spare argument. Texts beyond 511
  // characters would be cut.
  char text[512];
  std::snprintf(text, sizeof text, pattern, a.c_str(), b.c_str());
  return text;
}

std::string format_long(const char* pattern, long value) {
  char text[512];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

}  // namespace

// at() throws for an index outside the deck, so a wrong index stops the test instead of yielding a
// wrong name.
std::string card_name(int index) { return testing_support::standard_deck().at(static_cast<size_t>(index)).first; }

// Indices up to 51 pass through the door's rule unhalved, so seconds and hundredths are simply the
// indices. Equal ones would set off the clash rule and change card two.
platform::DayTime deal(int index_one, int index_two) {
  return {12, 0, static_cast<uint8_t>(index_one), static_cast<uint8_t>(index_two)};
}

// The door divides seconds plus hundredths by three, so the two must add up to 3 * index. Seconds
// take what they can, up to 59, and hundredths the rest: index 51 needs 153, which is 59 + 94.
platform::DayTime third(int index) {
  const int second = std::min(59, 3 * index);
  return {12, 0, static_cast<uint8_t>(second), static_cast<uint8_t>(3 * index - second)};
}

// Yields 15 texts; tests that look up a text by position count on that number.
std::vector<std::string> plain_table(const std::string& caller, int index_one, int index_two, long balance) {
  const std::string empty = "\r        \xba                \xba                    \xba                \xba";
  std::vector<std::string> texts = {
      format("\r\r                 Welcome %s to Talvo", caller),
      "\r\r\r",
      "\r        \xc9\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbb                    "
      "\xc9\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbb",
      empty,
      "\r        \xba  Card One      \xba                    \xba  Card Two      \xba",
      empty,
      format("\r        \xba   %-18s                \xba   %s", card_name(index_one), card_name(index_two)),
  };
  for (int i = 0; i < 5; ++i) texts.push_back(empty);
  texts.push_back(
      "\r        \xc8\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbc                    "
      "\xc8\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbc");
  texts.push_back("\r\r                           Minimum Bet is 5");
  texts.push_back(format_long("\r\r                                       You have %ld in your pot", balance));
  return texts;
}

// Yields 14 texts, one fewer than the plain table, so positions after it shift by one.
std::vector<std::string> ansi_table(const std::string& caller, int index_one, int index_two, long balance) {
  const std::string empty = "\r\x1b[8C\x1b[0;31;44m\xba                \xba\x1b[21C\xba                \xba\x1b[0m";
  std::vector<std::string> texts = {
      "\x1b[2J\x1b[1;1f",
      format("\r\r\x1b[18C\x1b[0;31;41m|  \x1b[34mWelcome \x1b[0;1;33;41m%s\x1b[0m\x1b[0;34;41m to TALVO\x1b[31m  |\x1b[0m",
             caller),
      "\r\r\r\r\x1b[8C\x1b[0;31;44m\xc9\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbb\x1b[21C"
      "\xc9\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbb\x1b[0m",
      "\r\x1b[8C\x1b[0;31;44m\xba  \x1b[0;1;33;44mCard One\x1b[0m\x1b[0;31;44m      \xba\x1b[21C\xba  "
      "\x1b[0;1;33;44mCard Two\x1b[0m\x1b[0;31;44m      \xba\x1b[0m",
      empty,
      format("\r\x1b[8C\x1b[0;31;44m\xba  \x1b[0;1;37;40m  %-18s\x1b[16C\x1b[0m\x1b[0;31;44m\xba  \x1b[0;1;37;40m  %s",
             card_name(index_one), card_name(index_two)),
  };
  for (int i = 0; i < 5; ++i) texts.push_back(empty);
  texts.push_back(
      "\r\x1b[8C\x1b[0;31;44m\xc8\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbc\x1b[21C"
      "\xc8\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbc\x1b[0m");
  texts.push_back("\r\r\x1b[28C\x1b[0;1;36mMinimum Bet is 5");
  texts.push_back(format_long("\r\r\x1b[42C\x1b[0;1;33mYou have \x1b[0;1;31m%ld \x1b[0;1;33min your pot.\r", balance));
  return texts;
}

std::string win_plain(int index_three) {
  return format("\r        Card three is %s   You Win!!!", card_name(index_three));
}

std::string lose_plain(int index_three) {
  return format("\r        Card three is %s   You Lose!!!", card_name(index_three));
}

std::string leaving_plain(const std::string& caller) { return format("\rDid you make the top ten %s\r", caller); }

int visit_with_one_hand(const std::string& prefix, const std::string& caller, int index_three) {
  testing_support::DoorVisit visit({.name = caller, .args = {"talvo", prefix}});
  testing_support::pass_opening(visit);
  // The readings are used up in the order pushed: P takes the first for cards one and two, B the
  // second for card three. Cards one and two are indices 0 and 12, so index_three must be neither,
  // and only ranks 3 and 4 win.
  visit.clock().push(deal(card(2), card(5)));
  visit.clock().push(third(index_three));
  for (const char* line : {"P", "B", "E"}) visit.type(line);
  return visit.run();
}

}  // namespace game_visit
