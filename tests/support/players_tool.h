// The sysop's player tool run as a test's child process:
//
//   ProcessResult listed = run_players_tool({"list", dir.file_path("player.dat")});
//   EXPECT_EQ(listed.exit_code, 0) << listed.error;
//
// Its standard input is empty; the words follow the program's name.
#ifndef TALVO_TESTS_SUPPORT_PLAYERS_TOOL_H_
#define TALVO_TESTS_SUPPORT_PLAYERS_TOOL_H_

#include <string>
#include <vector>

#include "tests/support/run_process.h"

namespace testing_support {

inline ProcessResult run_players_tool(std::vector<std::string> words) {
  words.insert(words.begin(), build_bin("talvo-players"));
  return run_process(words, "");
}

}  // namespace testing_support

#endif  // TALVO_TESTS_SUPPORT_PLAYERS_TOOL_H_
