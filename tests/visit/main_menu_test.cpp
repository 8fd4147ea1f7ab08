// The main menu and the command-line check, as the caller sees them.
#include <gtest/gtest.h>

#include "game/texts.h"
#include "tests/support/door_visit.h"
#include "tests/support/opening.h"
#include "tests/support/temp_data_dir.h"

namespace {

using testing_support::DoorVisit;
using testing_support::from_menu;
using testing_support::kMenuPromptAnsi;
using testing_support::kMenuPromptPlain;
using testing_support::pass_opening;
using testing_support::TempDataDir;
using testing_support::VisitOptions;

// Scripts whole visits and compares the texts from the first menu prompt on with a list of
// expected prompts. Lines are queued in the order the door will ask for them, so pass_opening
// comes before the answers meant for the menu. An answer that does not leave the menu brings one
// more prompt, and the number of prompts therefore shows how many answers were turned down.
std::vector<std::string> prompts(size_t count, const std::string& prompt = kMenuPromptPlain) {
  return std::vector<std::string>(count, prompt);
}

struct MenuCase {
  const char* name;
  std::vector<std::string> lines;
  // One for the first prompt and one for each line that does not leave: "x", "q", "E" gives 1 + 2
  // = 3.
  size_t prompts_seen;
};

// Serves both TEST_P and TEST_F. Only the TEST_P cases have a parameter, so GetParam() must not be
// called in the others.
class MainMenu : public testing::TestWithParam<MenuCase> {
 protected:
  void SetUp() override { dir.write_basics(); }
  TempDataDir dir;
};

TEST_P(MainMenu, LeavesOnlyOnALineBeginningWithE) {
  const MenuCase& c = GetParam();
  DoorVisit visit({.args = {"talvo", dir.prefix()}});
  pass_opening(visit);
  for (const std::string& line : c.lines) visit.type(line);
  EXPECT_EQ(visit.run(), 0);
  EXPECT_EQ(from_menu(visit.texts()), prompts(c.prompts_seen));
}

// " E" counts as a wrong answer because leading blanks are not skipped. In HangUp the input ends
// after "x", which has already brought the second prompt.
INSTANTIATE_TEST_SUITE_P(
    Answers, MainMenu,
    testing::Values(MenuCase{"E", {"E"}, 1}, MenuCase{"e", {"e"}, 1}, MenuCase{"Exit", {"Exit"}, 1},
                    MenuCase{"EmptyLineThenE", {"", "E"}, 2}, MenuCase{"BlankFirst", {" E", "E"}, 2},
                    MenuCase{"Digit", {"7", "E"}, 2}, MenuCase{"OtherLetters", {"x", "q", "E"}, 3},
                    // A hang-up at the menu ends the door with exit code 0 too.
                    MenuCase{"HangUp", {"x"}, 2}),
    [](const testing::TestParamInfo<MenuCase>& param_info) { return param_info.param.name; });

TEST_F(MainMenu, AnsiCallerGetsTheAnsiVariant) {
  DoorVisit visit({.ansi = true, .args = {"talvo", dir.prefix()}});
  pass_opening(visit);
  visit.type("E");
  EXPECT_EQ(visit.run(), 0);
  EXPECT_EQ(from_menu(visit.texts()), prompts(1, kMenuPromptAnsi));
}

TEST_F(MainMenu, AnsiFlagIsReadAnewForEveryText) {
  DoorVisit visit({.args = {"talvo", dir.prefix()}});
  pass_opening(visit);
  // start() and finish() take the place of run() so that the test can act while the door is
  // waiting.
  visit.start();
  // The first prompt must be out before the flag changes, or it could already be the ANSI one.
  testing_support::wait_for_menu(visit);
  visit.host().with_core([](host::HostCore& core) { core.set_ansi(0, true); });
  const size_t texts_before = visit.texts().size();  // counted before the door can answer
  visit.type("x");
  visit.host().wait_for_texts(0, texts_before + 1);
  visit.type("E");
  EXPECT_EQ(visit.finish(), 0);
  EXPECT_EQ(from_menu(visit.texts()), (std::vector<std::string>{kMenuPromptPlain, kMenuPromptAnsi}));
}

TEST_F(MainMenu, ExtraArgumentsChangeNothing) {
  DoorVisit visit({.args = {"talvo", dir.prefix(), "extra", "words"}});
  pass_opening(visit);
  visit.type("E");
  EXPECT_EQ(visit.run(), 0);
  EXPECT_EQ(from_menu(visit.texts()), prompts(1));
}

// The door stops before the opening: the error is its only text and the typed "E" brings no menu.
// The console stays empty because the message goes to the caller, and the exit code is still 0.
TEST(CommandLine, MissingArgumentIsReportedToTheCaller) {
  DoorVisit visit({.args = {"talvo"}});
  visit.type("E");
  EXPECT_EQ(visit.run(), 0);
  EXPECT_EQ(visit.texts(), std::vector<std::string>{"\rError in command line parameter!  Notify Sysop"});
  EXPECT_EQ(visit.console(), "");
}

}  // namespace
