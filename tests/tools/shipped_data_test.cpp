// The data directory that the build ships (build/data/): the compiled deck
// and the text files as the door will read them.
#include <gtest/gtest.h>

#include "tests/support/run_process.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

namespace {

std::string shipped_dir() { return testing_support::build_dir() + "/data/"; }

std::string read_shipped(const std::string& name) {
  std::ifstream in(shipped_dir() + name, std::ios::binary);
  EXPECT_TRUE(in) << shipped_dir() + name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ShippedData, HoldsTheDoorsFilesAndNothingElse) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(shipped_dir())) {
    names.insert(entry.path().filename().string());
  }
  // No talvo.cfg: a shipped password would be the same on every board.
  EXPECT_EQ(names, (std::set<std::string>{"help.fil", "rules.fil", "talvo.ans", "talvo.asc", "talvo.dck"}));
}

TEST(ShippedDeck, HasFiftyTwoCardsOfFourSuitsAceHigh) {
  std::string deck = read_shipped("talvo.dck");
  ASSERT_EQ(deck.size(), 52u * 22u);
  std::map<int, int> cards_of_rank;
  std::set<std::string> names;
  for (size_t index = 0; index < 52; ++index) {
    std::string record = deck.substr(index * 22, 22);
    size_t nul = record.find('\0');
    ASSERT_LT(nul, 18u) << "record " << index << " has no NUL within its name field";
    ASSERT_GT(nul, 0u) << "record " << index << " has an empty name";
    names.insert(record.substr(0, nul));
    int rank = static_cast<int16_t>(static_cast<uint8_t>(record[18]) | static_cast<uint8_t>(record[19]) << 8);
    ++cards_of_rank[rank];
    EXPECT_EQ(record.substr(20), std::string(2, '\0')) << "record " << index;
  }
  EXPECT_EQ(names.size(), 52u);
  std::map<int, int> expected;
  for (int rank = 2; rank <= 14; ++rank) expected[rank] = 4;
  EXPECT_EQ(cards_of_rank, expected);
  EXPECT_TRUE(names.count("Ace of Spades") && names.count("Queen of Diamonds") && names.count("Two of Clubs"));
}

// The door reads text files in pieces of at most 79 bytes and sends them
// with their own line ends; the pager counts each piece as a screen line.
class ShippedText : public testing::TestWithParam<const char*> {};

TEST_P(ShippedText, HasCrLfLinesOfAtMost79Bytes) {
  std::string text = read_shipped(GetParam());
  ASSERT_FALSE(text.empty());
  size_t line_start = 0;
  size_t line_number = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "a CR without its LF in line " << line_number;
    } else if (text[i] == '\n') {
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "a bare LF ends line " << line_number;
      EXPECT_LE(i + 1 - line_start, 79u) << "line " << line_number << " is longer than one piece";
      line_start = i + 1;
      ++line_number;
    } else if (static_cast<unsigned char>(text[i]) < 32 && text[i] != '\x1b') {
      ADD_FAILURE() << "control byte " << int(text[i]) << " in line " << line_number;
    }
  }
  std::string rest = text.substr(line_start);
  EXPECT_TRUE(rest.empty() || rest == "\x1b[0m") << "the file ends in the middle of a line";
}

INSTANTIATE_TEST_SUITE_P(Files, ShippedText, testing::Values("talvo.ans", "talvo.asc", "rules.fil", "help.fil"),
                         [](const testing::TestParamInfo<const char*>& param_info) {
                           std::string name = param_info.param;
                           return name.replace(name.find('.'), 1, "_");
                         });

// What an ANSI screen shows, as text: colour and screen-control sequences
// dropped, cursor-forward moves turned into the blanks they skip.
std::string shown_text(const std::string& ansi) {
  std::string shown;
  for (size_t i = 0; i < ansi.size(); ++i) {
    if (ansi[i] != '\x1b') {
      shown += ansi[i];
      continue;
    }
    size_t end = ansi.find_first_of("ABCDHJKfmsu", i + 2);
    if (end == std::string::npos) break;
    if (ansi[end] == 'C') shown.append(std::stoul(ansi.substr(i + 2, end - i - 2)), ' ');
    i = end;
  }
  return shown;
}

TEST(ShippedTitle, AnsiAndPlainShowTheSameScreen) {
  std::string ansi = read_shipped("talvo.ans");
  std::string plain = read_shipped("talvo.asc");
  EXPECT_EQ(plain.find('\x1b'), std::string::npos) << "the plain title holds an escape";
  EXPECT_NE(ansi.find("\x1b[2J"), std::string::npos) << "the ANSI title does not clear the screen";
  EXPECT_EQ(ansi.substr(ansi.size() - 4), "\x1b[0m") << "the ANSI title does not end with a colour reset";
  EXPECT_EQ(shown_text(ansi), plain);
  // Code page 437 art: box and block characters.
  EXPECT_NE(plain.find('\xc9'), std::string::npos);
  EXPECT_NE(plain.find('\xdb'), std::string::npos);
}

TEST(ShippedTitle, FitsAnEightyColumnScreen) {
  std::string plain = read_shipped("talvo.asc");
  size_t start = 0;
  while (start < plain.size()) {
    size_t end = plain.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    // 79 columns at most, so that no line wraps on an 80-column terminal.
    EXPECT_LE(end - start, 79u) << plain.substr(start, end - start);
    start = end + 2;
  }
}

}  // namespace
