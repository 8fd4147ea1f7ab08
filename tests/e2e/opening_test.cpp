// A caller's opening through the real vindel-host and talvo processes: the
// screens, then the greeting of a new and of a returning player.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/opening.h"
#include "tests/support/run_process.h"
#include "tests/support/temp_data_dir.h"

namespace {

using testing_support::build_bin;

using testing_support::kCreditsText;
using testing_support::kMenuPromptPlain;
using testing_support::kPressEnterPlain;
using testing_support::player;
using testing_support::run_process;

// Runs one scripted visit by the same caller and returns the door's bytes, which the test compares
// whole with the screens it wrote itself. The two empty lines answer the prompts after the credits
// and after the rules, and E leaves at the menu.
std::string play(const testing_support::TempDataDir& dir) {
  auto result = run_process(
      {build_bin("vindel-host"), "play", "--raw", "--plain", "--name", "Ann Example", "--", build_bin("talvo"), dir.prefix()},
      "\n\nE\n");
  EXPECT_EQ(result.exit_code, 0) << result.error;
  return result.output;
}

TEST(Opening, NewThenReturningPlayer) {
  testing_support::TempDataDir dir;
  dir.write_basics();
  dir.write_file("talvo.asc", "TALVO\r\n");
  dir.write_file("rules.fil", "Bet that the third card falls between.\r\n");
  const std::string screens = kCreditsText + kPressEnterPlain + "TALVO\r\n" +
                              "Bet that the third card falls between.\r\n" + kPressEnterPlain;
  EXPECT_EQ(play(dir), screens + "\rWelcome to Talvo Ann Example\rYour account balance is 500" + kMenuPromptPlain);
  // A visit without a hand leaves nothing in the player file, so the next visit can only find the
  // records written below.
  EXPECT_EQ(dir.read_file("player.dat"), "");

  // The record is in capitals and stands second, so 1250 and 12 hands appear only if the lookup
  // ignores case and passes over Bob's 800.
  dir.write_players({player("Bob", 800, 2), player("ANN EXAMPLE", 1250, 12)});
  EXPECT_EQ(play(dir), screens + "\rWelcome back to Talvo Ann Example\rYour account balance is 1250"
                                 "\r\rYou have played 12 hands" +
                           kMenuPromptPlain);
}

}  // namespace
