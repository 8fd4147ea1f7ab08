// The opening screens and the text pager, byte for byte: the credits, the
// press-ENTER prompt, the title screen and the rules paged by screen lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/support/door_visit.h"
#include "tests/support/opening.h"
#include "tests/support/temp_data_dir.h"

namespace {

using testing_support::before_menu;
using testing_support::DoorVisit;
using testing_support::kCreditsText;
using testing_support::kPressEnterAnsi;
using testing_support::kPressEnterPlain;
using testing_support::TempDataDir;
using Texts = std::vector<std::string>;

// Runs whole visits over files written for the test and compares the opening, text by text, with
// lists put together from pieces and prompts. One list often serves twice: joined() makes it the
// content of the rules file, and unjoined it is what the caller should receive, one text for each
// piece. An empty line must be queued for each prompt that is to be passed. opening_of cuts the
// texts at the greeting, so the player lookup and the menu do not matter here.
const std::string P = kPressEnterPlain;

// "Line 01\r\n", "Line 02\r\n", ...: short lines, one screen line each.
Texts short_lines(int count, int first = 1) {
  Texts lines;
  // The zero keeps the lines equally long. With first = 23 the numbering goes on where a page of
  // 22 ended.
  for (int i = first; i < first + count; ++i) lines.push_back((i < 10 ? "Line 0" : "Line ") + std::to_string(i) + "\r\n");
  return lines;
}

std::string joined(const Texts& pieces) {
  std::string all;
  for (const std::string& piece : pieces) all += piece;
  return all;
}

// The left list is taken by value, so it can be extended and returned without changing the
// caller's list.
Texts operator+(Texts a, const Texts& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The caller's opening up to the greeting: the credits and their prompt
// come first, then (no title screen here) the rules.
Texts opening_of(DoorVisit& visit) {
  Texts texts = before_menu(visit.texts());
  // The greeting of the player lookup closes the opening.
  auto greeting = std::find_if(texts.begin(), texts.end(), [](const std::string& t) {
    // The two starts cover plain and ANSI callers, and both new and returning players.
    return t.starts_with("\rWelcome") || t.starts_with("\r\x1b[0;1;33mWelcome");
  });
  // With no greeting found this erases nothing, and the comparison then sees the full list.
  texts.erase(greeting, texts.end());
  return texts;
}

struct PagerCase {
  const char* name;
  std::string rules;
  // The number of screen lines a piece takes depends on this, so the same file can pause in
  // different places.
  uint16_t width;
  Texts shown;  // after the credits and their prompt
};

class Pager : public testing::TestWithParam<PagerCase> {};

TEST_P(Pager, PausesAfter22ScreenLines) {
  const PagerCase& c = GetParam();
  TempDataDir dir;
  dir.write_basics();
  dir.write_file("rules.fil", c.rules);
  DoorVisit visit({.width = c.width, .args = {"talvo", dir.prefix()}});
  visit.type("");  // the credits
  for (const std::string& text : c.shown) {
    // One ENTER for each prompt expected. No "E" follows, so the visit ends by hang-up at the
    // menu, still with exit code 0.
    if (text == P) visit.type("");
  }
  EXPECT_EQ(visit.run(), 0);
  EXPECT_EQ(opening_of(visit), (Texts{kCreditsText, P} + c.shown));
}

// The two bytes of the line end count as well: 39 + 2 = 41 is one more than the width of 40, while
// 38 + 2 just fits.
const std::string k41 = std::string(39, 'w') + "\r\n";  // two screen lines at width 40
const std::string k40 = std::string(38, 'v') + "\r\n";  // one
const std::string k100 = std::string(100, 'h') + "\r\n";

// The pause comes once the count reaches 22, even when nothing follows; a file of exactly 22 lines
// therefore shows two prompts, the pause and the one at the end. At width 40, eleven pieces of two
// lines make 22, so the twelfth comes after the pause. The 100 characters go out as 79 and 21 plus
// the line end, two pieces that raise the count from 20 to 22. The last case holds percent signs,
// which must not be taken as a format.
INSTANTIATE_TEST_SUITE_P(
    Files, Pager,
    testing::Values(
        PagerCase{"Empty", "", 80, {P}},
        PagerCase{"TwentyTwoLines", joined(short_lines(22)), 80, short_lines(22) + Texts{P, P}},
        PagerCase{"TwentyThreeLines", joined(short_lines(23)), 80, short_lines(22) + Texts{P, "Line 23\r\n", P}},
        PagerCase{"FortyFiveLines", joined(short_lines(45)), 80,
                  short_lines(22) + Texts{P} + short_lines(22, 23) + Texts{P, "Line 45\r\n", P}},
        PagerCase{"NoLineEndAtTheEnd", "one\r\ntwo", 80, {"one\r\n", "two", P}},
        // Width 40: 41 bytes take two screen lines, 40 bytes one.
        PagerCase{"WideLinesCountTwice", joined(Texts(12, k41)), 40, Texts(11, k41) + Texts{P, k41, P}},
        PagerCase{"FortyBytesCountOnce", joined(Texts(22, k40)), 40, Texts(22, k40) + Texts{P, P}},
        // From 21 to 23: the pause still comes, and the next page counts from 0.
        PagerCase{"TwoLinePieceCrossesThePageEnd", joined(short_lines(21)) + k41 + joined(short_lines(22, 22)), 40,
                  short_lines(21) + Texts{k41, P} + short_lines(22, 22) + Texts{P, P}},
        // 100 characters: a piece of 79 bytes and one with the rest and the
        // line end, each sent and counted by itself.
        PagerCase{"LongLineInTwoPieces", joined(short_lines(20)) + k100, 80,
                  short_lines(20) + Texts{std::string(79, 'h'), std::string(21, 'h') + "\r\n", P, P}},
        PagerCase{"BytesGoOutAsTheyStand", "\x1b[1m%s %d \xc9\xcd\xbb\n", 80, {"\x1b[1m%s %d \xc9\xcd\xbb\n", P}}),
    [](const testing::TestParamInfo<PagerCase>& param_info) { return param_info.param.name; });

TEST(Pager, AnsiCallerGetsYellowPiecesAndTheAnsiPrompt) {
  TempDataDir dir;
  dir.write_basics();
  dir.write_file("rules.fil", "one\r\ntwo\r\n");
  DoorVisit visit({.ansi = true, .args = {"talvo", dir.prefix()}});
  testing_support::pass_opening(visit);
  EXPECT_EQ(visit.run(), 0);
  // Each piece of the rules gets its own colour code in front, while the credits are the same as
  // for a plain caller.
  EXPECT_EQ(opening_of(visit),
            (Texts{kCreditsText, kPressEnterAnsi, "\x1b[0;1;33mone\r\n", "\x1b[0;1;33mtwo\r\n", kPressEnterAnsi}));
}

TEST(Pager, ScreenWidthIsReadAnewForEveryPiece) {
  TempDataDir dir;
  dir.write_basics();
  dir.write_file("rules.fil", joined(Texts(30, k41)));
  DoorVisit visit({.width = 80, .args = {"talvo", dir.prefix()}});
  visit.type("");
  visit.start();
  // Waiting for these 25 texts makes sure the door stands at the pause when the width changes.
  visit.host().wait_for_texts(0, 2 + 22 + 1);  // credits, prompt, a page of 22 pieces, the pause
  visit.host().with_core([](host::HostCore& core) { core.set_screen_width(0, 40); });
  // One ENTER for the pause, one for the prompt after the rules and one that reaches the menu.
  visit.type("");
  visit.type("");
  visit.type("");
  EXPECT_EQ(visit.finish(), 0);
  // At width 40 the last 8 pieces take 16 screen lines, fewer than 22, so no further pause comes
  // before the closing prompt.
  EXPECT_EQ(opening_of(visit), (Texts{kCreditsText, P} + Texts(22, k41) + Texts{P} + Texts(8, k41) + Texts{P}));
}

TEST(Pager, MissingRulesAreNamedAndTheOpeningGoesOn) {
  TempDataDir dir;
  dir.write_basics();
  // write_basics has put the file there, so it must be removed again for this case.
  std::filesystem::remove(dir.file_path("rules.fil"));
  for (bool ansi : {false, true}) {
    DoorVisit visit({.ansi = ansi, .args = {"talvo", dir.prefix()}});
    testing_support::pass_opening(visit);
    visit.type("E");
    EXPECT_EQ(visit.run(), 0);
    const std::string& prompt = ansi ? kPressEnterAnsi : kPressEnterPlain;
    // The message takes the place of the rules, and the prompt after it comes as usual.
    EXPECT_EQ(opening_of(visit),
              (Texts{kCreditsText, prompt,
                     ansi ? "\r\x1b[0;1;31mCan't find rules.fil file!" : "\rCan't find rules.fil file!", prompt}));
    EXPECT_EQ(testing_support::from_menu(visit.texts()).size(), 1u);  // the menu came
  }
}

TEST(PressEnter, AnyLineWithACharacterBringsThePromptAgain) {
  TempDataDir dir;
  dir.write_basics();
  DoorVisit visit({.args = {"talvo", dir.prefix()}});
  // The credits' prompt is shown once and again after "x", " " and "xy"; the first empty line
  // passes it. The second passes the prompt after the empty rules: 1 + 3 + 1 = 5.
  for (const char* line : {"x", " ", "xy", "", ""}) visit.type(line);
  EXPECT_EQ(visit.run(), 0);
  EXPECT_EQ(opening_of(visit), (Texts{kCreditsText, P, P, P, P, P}));
}

TEST(TitleScreen, EachCallerGetsTheFileOfTheirTerminalWithNoPromptAfterIt) {
  TempDataDir dir;
  dir.write_basics();
  dir.write_file("talvo.ans", "\x1b[1;31m\xdb\xdb ANSI\r\n\x1b[0m");
  // The line of 90 is split like a long line of the rules, into 79 and 11 with the line end.
  dir.write_file("talvo.asc", "\xdb\xdb plain\r\n" + std::string(90, '=') + "\r\n");
  dir.write_file("rules.fil", "rules\r\n");
  for (bool ansi : {false, true}) {
    DoorVisit visit({.ansi = ansi, .args = {"talvo", dir.prefix()}});
    testing_support::pass_opening(visit);
    EXPECT_EQ(visit.run(), 0);
    const std::string& prompt = ansi ? kPressEnterAnsi : kPressEnterPlain;
    Texts title = ansi ? Texts{"\x1b[1;31m\xdb\xdb ANSI\r\n", "\x1b[0m"}
                       : Texts{"\xdb\xdb plain\r\n", std::string(79, '='), std::string(11, '=') + "\r\n"};
    const std::string rules = ansi ? "\x1b[0;1;33mrules\r\n" : "rules\r\n";
    // The title's pieces go out without the yellow code that the rules get, and the next text
    // after them is already the rules.
    EXPECT_EQ(opening_of(visit), (Texts{kCreditsText, prompt} + title + Texts{rules, prompt}));
  }
}

TEST(TitleScreen, MissingTitleIsSkipped) {
  TempDataDir dir;
  dir.write_basics();
  // Only the ANSI file exists and the caller is plain: it is not used in place of the other, and
  // unlike missing rules the gap is not reported.
  dir.write_file("talvo.ans", "only for ANSI callers\r\n");
  dir.write_file("rules.fil", "rules\r\n");
  DoorVisit visit({.args = {"talvo", dir.prefix()}});
  testing_support::pass_opening(visit);
  EXPECT_EQ(visit.run(), 0);
  EXPECT_EQ(opening_of(visit), (Texts{kCreditsText, P, "rules\r\n", P}));
}

TEST(Opening, RulesAreFoundInADataDirectoryOfAnyLength) {
  TempDataDir dir;
  // The closing slash is needed because file names are simply appended to this prefix. The name of
  // 100 letters makes the path longer than a short fixed buffer would hold.
  const std::string deep = dir.path() + "/" + std::string(100, 'd') + "/";
  std::filesystem::create_directories(deep);
  // The unnamed stream is closed at the end of the statement, so the file is complete before the
  // visit starts. write_basics fills only the upper directory and is not used here.
  std::ofstream(deep + "talvo.cfg") << "PASSWORD x\r\n";
  std::ofstream(deep + "rules.fil") << "deep rules\r\n";
  DoorVisit visit({.args = {"talvo", deep}});
  testing_support::pass_opening(visit);
  EXPECT_EQ(visit.run(), 0);
  EXPECT_EQ(opening_of(visit), (Texts{kCreditsText, P, "deep rules\r\n", P}));
}

}  // namespace
