// The deck compiler: which sources it refuses and why, and the bytes it
// writes for a sound one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/run_process.h"
#include "tests/support/temp_data_dir.h"
#include "tools/deck_records.h"
#include "tools/deck_source.h"

namespace {

using testing_support::build_bin;

using testing_support::run_process;
using testing_support::TempDataDir;

// A sound source of 52 card lines, "Card 1 2" to "Card 52 14".
std::vector<std::string> card_lines() {
  std::vector<std::string> lines;
  // Ranks run from 2 to 14 and start over every 13 cards: card 13 has rank 14, card 14 has rank 2
  // again, and card 52 has 2 + 51 % 13 = 14.
  for (int n = 1; n <= 52; ++n) lines.push_back("Card " + std::to_string(n) + " " + std::to_string(2 + (n - 1) % 13));
  return lines;
}

// The last line gets its CR LF too, and an empty list gives an empty text, which is the source
// with 0 cards in the table below.
std::string source_of(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

TEST(DeckSource, ReadsNamesAndRanksInOrderWhateverTheLayout) {
  std::vector<std::string> lines = card_lines();
  lines[0] = "\t  Ace of Spades \t 14  ";  // blanks and tabs around name and rank
  lines[1] = "Queen of Diamonds -7";        // 17 characters, a negative rank
  lines[2] = "Joker +3";
  // Four lines that must be skipped without becoming cards: a comment, an empty line, a blank one
  // and an indented comment.
  std::string text = "# a comment\r\n\r\n   \r\n  # an indented comment\n";
  // The bare LF follows card 11 (i is 10), so the check of cards[11] below shows that the next
  // line still starts a card of its own; cards[51] does the same for the line without an end.
  for (size_t i = 0; i < lines.size(); ++i) {
    // CR LF, a bare LF, and no line end at all on the last line.
    text += lines[i] + (i + 1 == lines.size() ? "" : i == 10 ? "\n" : "\r\n");
  }

  tools::DeckSource deck = tools::parse_deck_source(text, "deck.txt");
  // Comparing with an empty list, rather than testing empty(), makes a failure print the errors.
  // Both ASSERTs stop the test before cards that may not exist are indexed.
  ASSERT_EQ(deck.errors, std::vector<std::string>{});
  ASSERT_EQ(deck.cards.size(), 52u);
  EXPECT_EQ(deck.cards[0].name, "Ace of Spades");
  EXPECT_EQ(deck.cards[0].rank, 14);
  EXPECT_EQ(deck.cards[1].name, "Queen of Diamonds");
  EXPECT_EQ(deck.cards[1].rank, -7);
  EXPECT_EQ(deck.cards[2].rank, 3);
  EXPECT_EQ(deck.cards[11].name, "Card 12");
  EXPECT_EQ(deck.cards[51].name, "Card 52");
  EXPECT_EQ(deck.cards[51].rank, 14);
}

// One row of the table: the lines of a source and the complete list of errors it must give, in
// order. The name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct BadSource {
  const char* name;
  std::vector<std::string> lines;
  std::vector<std::string> errors;
};

// GoogleTest finds this by argument-dependent lookup and prints a row by its name instead of
// dumping its bytes.
void PrintTo(const BadSource& c, std::ostream* out) { *out << c.name; }

// The index counts from 0 but the messages count lines from 1, so with_line(4, ...) is reported as
// deck.txt:5.
std::vector<std::string> with_line(size_t index, const std::string& line) {
  std::vector<std::string> lines = card_lines();
  lines[index] = line;
  return lines;
}

std::vector<std::string> without_last() {
  std::vector<std::string> lines = card_lines();
  lines.pop_back();
  return lines;
}

std::vector<std::string> with_extra() {
  std::vector<std::string> lines = card_lines();
  lines.insert(lines.begin(), "# comment");
  lines.push_back("Joker 15");
  return lines;
}

std::vector<std::string> ranks_far_apart() {
  std::vector<std::string> lines = card_lines();
  lines[3] = "Low -16384";
  lines[9] = "High 16384";
  return lines;
}

class DeckSourceErrors : public testing::TestWithParam<BadSource> {};

// Nothing is written to disk: the parser works on the text it is given, and "deck.txt" is the
// label its messages begin with.
TEST_P(DeckSourceErrors, NameTheLineAndTheFault) {
  tools::DeckSource deck = tools::parse_deck_source(source_of(GetParam().lines), "deck.txt");
  EXPECT_EQ(deck.errors, GetParam().errors);
}

// The last word of a line is taken as the rank, so "Ace of Spades" is faulted for "Spades". The
// 16-bit rows lie one step outside the range, and HugeRank is too large even for 64 bits yet must
// be reported as out of range, not as something other than a number. A faulty line still counts as
// a card: NoName expects no second error about 51 cards, and SeveralFaults counts 3.
INSTANTIATE_TEST_SUITE_P(
    Table, DeckSourceErrors,
    testing::Values(
        BadSource{"NameOf18", with_line(4, "Queen of Diamonds2 12"),
                  {"deck.txt:5: the name \"Queen of Diamonds2\" has 18 characters; a card name has at most 17"}},
        BadSource{"NoName", with_line(0, "14"),
                  {"deck.txt:1: \"14\" is not a card: a card line is a name, then its rank"}},
        BadSource{"NoRank", with_line(0, "Ace of Spades"),
                  {"deck.txt:1: the rank \"Spades\" is not a whole number"}},
        BadSource{"RankWithLetters", with_line(1, "Ace 1x"), {"deck.txt:2: the rank \"1x\" is not a whole number"}},
        BadSource{"LoneSign", with_line(1, "Ace -"), {"deck.txt:2: the rank \"-\" is not a whole number"}},
        BadSource{"RankAbove16Bits", with_line(2, "Ace 32768"),
                  {"deck.txt:3: the rank 32768 does not fit a signed 16-bit number (-32768 to 32767)"}},
        BadSource{"RankBelow16Bits", with_line(2, "Ace -32769"),
                  {"deck.txt:3: the rank -32769 does not fit a signed 16-bit number (-32768 to 32767)"}},
        BadSource{"HugeRank", with_line(2, "Ace 99999999999999999999"),
                  {"deck.txt:3: the rank 99999999999999999999 does not fit a signed 16-bit number (-32768 to 32767)"}},
        BadSource{"ControlByte", with_line(6, "Ace\x1b[31m 14"), {"deck.txt:7: the name holds the control byte 27"}},
        BadSource{"FiftyOneCards", without_last(), {"deck.txt: 51 cards; a deck has exactly 52"}},
        BadSource{"FiftyThreeCards", with_extra(), {"deck.txt:54: card 53; a deck has exactly 52"}},
        BadSource{"Empty", {}, {"deck.txt: 0 cards; a deck has exactly 52"}},
        BadSource{"RanksTooFarApart", ranks_far_apart(),
                  {"deck.txt:10: the rank 16384 is more than 32767 above the rank -16384 of line 4; the game "
                   "compares ranks by signed 16-bit differences"}},
        // Every fault is reported, not only the first.
        BadSource{"SeveralFaults", {"Ace of Spades x", "A name far too long for a card 3", "Ten 10"},
                  {"deck.txt:1: the rank \"x\" is not a whole number",
                   "deck.txt:2: the name \"A name far too long for a card\" has 30 characters; a card name has at "
                   "most 17",
                   "deck.txt: 3 cards; a deck has exactly 52"}}),
    [](const testing::TestParamInfo<BadSource>& param_info) { return param_info.param.name; });

// A record is 18 bytes of name, 2 of rank with the low byte first, and 2 zero bytes: 0x1234
// becomes 34 12 00 00. The rank -2 becomes fe ff 00 00, so the last two bytes are not a sign
// extension. "Queen of Diamonds" has the full 17 characters and leaves room for just one NUL. The
// lengths are passed to std::string because it would otherwise stop at the first NUL.
TEST(DeckRecords, AreTwentyTwoLittleEndianBytesWithTheNameNulPadded) {
  std::string bytes = tools::encode_deck({{"Queen of Diamonds", 12}, {"Low", -2}, {"High", 0x1234}});
  std::string expected = std::string("Queen of Diamonds\0", 18) + std::string("\x0c\x00\x00\x00", 4) +
                         std::string("Low\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 18) + std::string("\xfe\xff\x00\x00", 4) +
                         std::string("High\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 18) + std::string("\x34\x12\x00\x00", 4);
  EXPECT_EQ(bytes, expected);
}

TEST(DeckCompiler, WritesTheDeckOfASoundSource) {
  TempDataDir dir;
  dir.write_file("deck.txt", source_of(card_lines()));
  auto result = run_process({build_bin("talvo-deck"), dir.file_path("deck.txt"), dir.file_path("talvo.dck")}, "");
  EXPECT_EQ(result.exit_code, 0) << result.error;
  EXPECT_EQ(result.error, "");
  std::string deck = dir.read_file("talvo.dck");
  ASSERT_EQ(deck.size(), 52u * 22u);
  EXPECT_EQ(deck.substr(0, 22), std::string("Card 1\0\0\0\0\0\0\0\0\0\0\0\0\x02\x00\x00\x00", 22));
  // The tool writes to a .tmp name beside the target, as the error for an unwritable path below
  // shows; after a success that name must be gone.
  EXPECT_FALSE(dir.exists("talvo.dck.tmp"));
}

TEST(DeckCompiler, LeavesTheOldDeckAloneWhenTheSourceIsBad) {
  TempDataDir dir;
  dir.write_file("deck.txt", source_of(with_line(2, "Ace 32768")));
  dir.write_file("talvo.dck", "old deck");
  auto result = run_process({build_bin("talvo-deck"), dir.file_path("deck.txt"), dir.file_path("talvo.dck")}, "");
  EXPECT_EQ(result.exit_code, 1);
  // The messages carry the source path as it was given on the command line, and a closing line
  // says that the target was not written.
  EXPECT_EQ(result.error, dir.file_path("deck.txt") +
                              ":3: the rank 32768 does not fit a signed 16-bit number (-32768 to 32767)\n"
                              "talvo-deck: " + dir.file_path("talvo.dck") + " not written\n");
  EXPECT_EQ(dir.read_file("talvo.dck"), "old deck");
}

TEST(DeckCompiler, ReportsFilesItCannotUse) {
  TempDataDir dir;
  auto missing = run_process({build_bin("talvo-deck"), dir.file_path("none.txt"), dir.file_path("talvo.dck")}, "");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.error, "talvo-deck: " + dir.file_path("none.txt") + ": No such file or directory\n");

  dir.write_file("deck.txt", source_of(card_lines()));
  // The source is sound here, so the failure comes from the output: the directory "no" does not
  // exist, and the error names the .tmp file.
  auto unwritable = run_process({build_bin("talvo-deck"), dir.file_path("deck.txt"), dir.file_path("no/talvo.dck")}, "");
  EXPECT_EQ(unwritable.exit_code, 1);
  EXPECT_EQ(unwritable.error, "talvo-deck: " + dir.file_path("no/talvo.dck.tmp") + ": No such file or directory\n");

  // A missing argument gives exit code 2, apart from the 1 for files that cannot be used.
  auto usage = run_process({build_bin("talvo-deck"), dir.file_path("deck.txt")}, "");
  EXPECT_EQ(usage.exit_code, 2);
}

}  // namespace
