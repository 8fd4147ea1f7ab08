// The opening of a visit (credits, title screen, rules, greeting) as the
// caller sees it, for tests of what comes before and after it.
//
//   TempDataDir dir;
//   dir.write_basics();
//   DoorVisit visit({.args = {"talvo", dir.prefix()}});
//   pass_opening(visit);
//   visit.type("E");
//   visit.run();
//   EXPECT_EQ(from_menu(visit.texts()), std::vector<std::string>{kMenuPromptPlain});
#ifndef TALVO_TESTS_SUPPORT_OPENING_H_
#define TALVO_TESTS_SUPPORT_OPENING_H_

#include <string>
#include <vector>

#include "tests/support/door_visit.h"

namespace testing_support {

inline const std::string kCreditsText =
    "\rTalvo Card Game by the Talvo developers\rWritten for Vindel BBS hosts\rSend bug reports to your sysop";
inline const std::string kPressEnterPlain = "\rPress [ENTER] to Continue...";
inline const std::string kPressEnterAnsi = "\r\x1b[0;1;37mPress [\x1b[0;1;31mENTER\x1b[0;1;37m] to Continue...";
inline const std::string kMenuPromptPlain = "\r      <P>lay   <T>op Ten   <E>xit   > ";
inline const std::string kMenuPromptAnsi =
    "\r      \x1b[0;1;33m<\x1b[0;1;31mP\x1b[0;1;33m>lay   <\x1b[0;1;31mT\x1b[0;1;33m>op Ten   "
    "<\x1b[0;1;31mE\x1b[0;1;33m>xit  > \x1b[0m";

// Types what passes the opening of a data directory made by
// TempDataDir::write_basics: ENTER at the credits, ENTER after the rules.
void pass_opening(DoorVisit& visit);

// The texts from the first main-menu prompt (either variant) on; empty when
// none came.
std::vector<std::string> from_menu(const std::vector<std::string>& texts);

// The texts before the first main-menu prompt.
std::vector<std::string> before_menu(const std::vector<std::string>& texts);

// Waits until the node has been shown the main-menu prompt.
void wait_for_menu(DoorVisit& visit);

}  // namespace testing_support

#endif  // TALVO_TESTS_SUPPORT_OPENING_H_
