// The sysop's reset from the main menu: who gets through, the confirmation,
// and the two deletes.
#include <gtest/gtest.h>

#include <algorithm>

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
using testing_support::pass_opening;
using testing_support::player;
using testing_support::TempDataDir;

// The texts are compared whole, so each carries the leading "\r" that the door sends with it.
const std::string kSysopOnly = "\rThis is a sysop only function!";
const std::string kPasswordPrompt = "\rEnter password > ";
const std::string kDenied = "\rIncorrect!  Access Denied!!!";
const std::string kConfirm = "\rUsing this function will reset the game records\rAre you sure y / N > ";

// One visit: who calls, what is typed after Z, and what must be seen and left on disk. gtest
// prints the name as the suffix of the test, so it must be unique and made of letters, digits or
// underscores.
struct ResetCase {
  const char* name;
  bool sysop;
  bool ansi;
  std::vector<std::string> answers;  // after Z; E follows when the door is still in the menu
  // Compared exactly, so a text too many fails as well as one missing.
  Texts expected;                     // from the first menu prompt on
  bool reset;
};

class SysopReset : public testing::TestWithParam<ResetCase> {};

// Runs a whole visit per case with its input queued beforehand, then checks the texts sent, the
// files left and the masking requests.
TEST_P(SysopReset, RefusesOrResetsAsTheAnswersSay) {
  const ResetCase& c = GetParam();
  TempDataDir dir;
  dir.write_basics("Se3cret");
  // Both files exist before the visit, so their absence afterwards can only come from the reset.
  dir.write_players({player("Zed", 900, 7)});
  dir.write_file("topten.lst", "\n list");
  // A third file in the same directory shows that a reset removes the two named files and not
  // everything beside them.
  dir.write_file("play.tmp", "left alone");
  DoorVisit visit({.ansi = c.ansi, .sysop = c.sysop, .args = {"talvo", dir.prefix()}});
  pass_opening(visit);
  visit.type("Z");
  for (const std::string& answer : c.answers) visit.type(answer);
  // Typed in every case, but a confirmed reset ends the door first, which is why those
  // expectations stop at the question with no further menu prompt.
  visit.type("E");
  EXPECT_EQ(visit.run(), 0);
  const Texts texts = from_menu(visit.texts());
  EXPECT_EQ(texts, c.expected);
  EXPECT_EQ(dir.exists("player.dat"), !c.reset);
  EXPECT_EQ(dir.exists("topten.lst"), !c.reset);
  EXPECT_TRUE(dir.exists("play.tmp"));
  // The password typed is never sent back, and the host is asked to show
  // it masked once per password prompt.
  for (const std::string& text : visit.texts()) EXPECT_EQ(text.find("cret"), std::string::npos) << text;
  // The number follows the prompts really shown: 0 for a caller who is no sysop, 1 for a single
  // try, 2 for SecondTry.
  EXPECT_EQ(visit.host().secret_lines(0), std::count(texts.begin(), texts.end(), kPasswordPrompt));
}

const std::string kMenuAnsi = testing_support::kMenuPromptAnsi;
// What a sysop with the right password sees up to the question. A confirmed reset ends here; a
// declined one adds the menu prompt.
const Texts kAsked{kMenuPromptPlain, kPasswordPrompt, kConfirm};

// The password is matched without regard to case but at its full length: "se3CRET" passes,
// "Se3cre" and "Se3cretx" do not. For the question, "y", "Y" and "yes" confirm, while an empty
// answer or " y" with a leading blank declines.
INSTANTIATE_TEST_SUITE_P(
    Answers, SysopReset,
    testing::Values(
        ResetCase{"NotASysop", false, false, {}, {kMenuPromptPlain, kSysopOnly, kMenuPromptPlain}, false},
        ResetCase{"NotASysopAnsi", false, true, {}, {kMenuAnsi, kSysopOnly, kMenuAnsi}, false},
        ResetCase{"WrongPassword", true, false, {"secret"}, {kMenuPromptPlain, kPasswordPrompt, kDenied, kMenuPromptPlain},
                  false},
        ResetCase{"PasswordTooLong", true, false, {"Se3cretx"},
                  {kMenuPromptPlain, kPasswordPrompt, kDenied, kMenuPromptPlain}, false},
        ResetCase{"PasswordTooShort", true, false, {"Se3cre"},
                  {kMenuPromptPlain, kPasswordPrompt, kDenied, kMenuPromptPlain}, false},
        ResetCase{"EmptyPassword", true, false, {""}, {kMenuPromptPlain, kPasswordPrompt, kDenied, kMenuPromptPlain},
                  false},
        ResetCase{"ConfirmedWithy", true, false, {"se3CRET", "y"}, kAsked, true},
        ResetCase{"ConfirmedWithY", true, false, {"Se3cret", "Y"}, kAsked, true},
        ResetCase{"ConfirmedWithYes", true, true, {"SE3CRET", "yes"}, {kMenuAnsi, kPasswordPrompt, kConfirm}, true},
        ResetCase{"Declinedn", true, false, {"Se3cret", "n"}, kAsked + Texts{kMenuPromptPlain}, false},
        ResetCase{"DeclinedN", true, false, {"Se3cret", "N"}, kAsked + Texts{kMenuPromptPlain}, false},
        ResetCase{"DeclinedEmpty", true, false, {"Se3cret", ""}, kAsked + Texts{kMenuPromptPlain}, false},
        ResetCase{"DeclinedOther", true, false, {"Se3cret", " y"}, kAsked + Texts{kMenuPromptPlain}, false},
        // Refusals go back to the menu, and the sysop may try again.
        ResetCase{"SecondTry", true, false, {"nope", "Z", "Se3cret", "y"},
                  {kMenuPromptPlain, kPasswordPrompt, kDenied, kMenuPromptPlain, kPasswordPrompt, kConfirm}, true}),
    [](const testing::TestParamInfo<ResetCase>& param_info) { return param_info.param.name; });

// Neither the player file nor the list is written here, so both deletes find nothing and the visit
// must still end with status 0.
TEST(SysopResetFiles, AResetWithTheFilesAlreadyGoneStillEnds) {
  TempDataDir dir;
  dir.write_basics("pw");
  DoorVisit visit({.sysop = true, .args = {"talvo", dir.prefix()}});
  pass_opening(visit);
  // No E is queued, so only the reset can end the door. Lower-case z and upper-case PW are taken
  // like their counterparts.
  for (const char* line : {"z", "PW", "y"}) visit.type(line);
  visit.start();
  EXPECT_EQ(visit.finish(false), 0);  // the door ends by itself
  EXPECT_EQ(from_menu(visit.texts()), (Texts{kMenuPromptPlain, kPasswordPrompt, kConfirm}));
}

}  // namespace
