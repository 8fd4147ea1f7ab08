// The real vindel-host running the real talvo, as a script would use them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/opening.h"
#include "tests/support/run_process.h"
#include "tests/support/temp_data_dir.h"

namespace {

using testing_support::build_bin;

using testing_support::run_process;

// Every test runs one process to its end on fixed input, then checks its exit code and what it
// wrote. Where the menu matters, the opening is cut off at the first of these prompts and the rest
// is compared as a run of prompts.
const std::string kPlainPrompt = "\r      <P>lay   <T>op Ten   <E>xit   > ";

// What the door prints after the opening of a data directory made by
// TempDataDir::write_basics (passed with two empty lines).
std::string after_opening(const std::string& output) {
  const size_t menu = output.find(kPlainPrompt);
  // Without a menu the result is empty, so the comparison fails plainly; substr at npos would
  // throw.
  return menu == std::string::npos ? "" : output.substr(menu);
}

TEST(Play, ScriptedVisitPrintsExactlyTheDoorsBytes) {
  testing_support::TempDataDir dir;
  dir.write_basics();
  auto result = run_process({build_bin("vindel-host"), "play", "--raw", "--plain", "--name", "Ann Example", "--",
                             build_bin("talvo"), dir.prefix()},
                            "\n\nx\n\nE\n");
  EXPECT_EQ(result.exit_code, 0) << result.error;
  EXPECT_EQ(result.output.substr(0, testing_support::kCreditsText.size()), testing_support::kCreditsText);
  // One prompt on arrival, one more after x and one more after the empty line, since neither is a
  // menu key; E then adds no text.
  EXPECT_EQ(after_opening(result.output), kPlainPrompt + kPlainPrompt + kPlainPrompt);
}

TEST(Play, EndOfInputIsAHangUp) {
  testing_support::TempDataDir dir;
  dir.write_basics();
  auto result =
      run_process({build_bin("vindel-host"), "play", "--raw", "--plain", "--", build_bin("talvo"), dir.prefix()}, "\n\nx\n");
  EXPECT_EQ(result.exit_code, 0) << result.error;
  // The input ends while the second prompt waits for an answer, and the host still exits with 0.
  EXPECT_EQ(after_opening(result.output), kPlainPrompt + kPlainPrompt);
}

TEST(Play, MissingDataDirectoryArgumentReachesTheCaller) {
  auto result = run_process({build_bin("vindel-host"), "play", "--raw", "--plain", "--", build_bin("talvo")}, "E\n");
  EXPECT_EQ(result.exit_code, 0) << result.error;
  // The door prints this complaint itself and the host only passes it on, so the exit code stays
  // 0.
  EXPECT_EQ(result.output, "\rError in command line parameter!  Notify Sysop");
}

TEST(Door, WithoutAHostSaysSoOnStandardOutput) {
  auto result = run_process({build_bin("talvo"), "/x/"}, "");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, "Vindel BBS not running.\n");
}

TEST(Play, RendersLineEndsForATerminal) {
  // Not raw: every CR of the door becomes one new line.
  auto result = run_process({build_bin("vindel-host"), "play", "--plain", "--", build_bin("talvo")}, "");
  EXPECT_EQ(result.exit_code, 0) << result.error;
  EXPECT_EQ(result.output, "\r\nError in command line parameter!  Notify Sysop");
}

TEST(Play, ADoorThatCannotStartIsReported) {
  auto result = run_process({build_bin("vindel-host"), "play", "--raw", "--", "/nonexistent/door"}, "");
  // Unlike a door that starts and then complains, a door that never ran makes the host itself
  // fail.
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.error.find("/nonexistent/door"), std::string::npos) << result.error;
}

}  // namespace
