// The main menu and the command-line check, as the caller sees them.
#include <gtest/gtest.h>

#include "game/texts.h"
#include "tests/support/door_visit.h"

namespace {

using testing_support::DoorVisit;
using testing_support::VisitOptions;

const std::string kPlainPrompt = "\r      <P>lay   <T>op Ten   <E>xit   > ";
const std::string kAnsiPrompt =
    "\r      \x1b[0;1;33m<\x1b[0;1;31mP\x1b[0;1;33m>lay   <\x1b[0;1;31mT\x1b[0;1;33m>op Ten   "
    "<\x1b[0;1;31mE\x1b[0;1;33m>xit  > \x1b[0m";

std::vector<std::string> prompts(size_t count, const std::string& prompt = kPlainPrompt) {
  return std::vector<std::string>(count, prompt);
}

struct MenuCase {
  const char* name;
  std::vector<std::string> lines;
  size_t prompts_seen;
};

class MainMenu : public testing::TestWithParam<MenuCase> {};

TEST_P(MainMenu, LeavesOnlyOnALineBeginningWithE) {
  const MenuCase& c = GetParam();
  DoorVisit visit({.args = {"talvo", "/nonexistent/"}});
  for (const std::string& line : c.lines) visit.type(line);
  EXPECT_EQ(visit.run(), 0);
  EXPECT_EQ(visit.texts(), prompts(c.prompts_seen));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, MainMenu,
    testing::Values(MenuCase{"E", {"E"}, 1}, MenuCase{"e", {"e"}, 1}, MenuCase{"Exit", {"Exit"}, 1},
                    MenuCase{"EmptyLineThenE", {"", "E"}, 2}, MenuCase{"BlankFirst", {" E", "E"}, 2},
                    MenuCase{"Digit", {"7", "E"}, 2}, MenuCase{"OtherLetters", {"x", "q", "E"}, 3},
                    // A hang-up at the menu ends the door with exit code 0 too.
                    MenuCase{"HangUp", {"x"}, 2}),
    [](const testing::TestParamInfo<MenuCase>& param_info) { return param_info.param.name; });

TEST(MainMenuPrompt, AnsiCallerGetsTheAnsiVariant) {
  DoorVisit visit({.ansi = true, .args = {"talvo", "/nonexistent/"}});
  visit.type("E");
  EXPECT_EQ(visit.run(), 0);
  EXPECT_EQ(visit.texts(), prompts(1, kAnsiPrompt));
}

TEST(MainMenuPrompt, AnsiFlagIsReadAnewForEveryText) {
  DoorVisit visit({.args = {"talvo", "/nonexistent/"}});
  visit.start();
  visit.host().wait_for_texts(0, 1);
  visit.host().with_core([](host::HostCore& core) { core.set_ansi(0, true); });
  visit.type("x");
  visit.host().wait_for_texts(0, 2);
  visit.type("E");
  EXPECT_EQ(visit.finish(), 0);
  EXPECT_EQ(visit.texts(), (std::vector<std::string>{kPlainPrompt, kAnsiPrompt}));
}

TEST(CommandLine, ExtraArgumentsChangeNothing) {
  DoorVisit visit({.args = {"talvo", "/nonexistent/", "extra", "words"}});
  visit.type("E");
  EXPECT_EQ(visit.run(), 0);
  EXPECT_EQ(visit.texts(), prompts(1));
}

TEST(CommandLine, MissingArgumentIsReportedToTheCaller) {
  DoorVisit visit({.args = {"talvo"}});
  visit.type("E");
  EXPECT_EQ(visit.run(), 0);
  EXPECT_EQ(visit.texts(), std::vector<std::string>{"\rError in command line parameter!  Notify Sysop"});
  EXPECT_EQ(visit.console(), "");
}

}  // namespace
