// The real vindel-host running a door that starts a child door.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/run_process.h"

namespace {

using testing_support::build_bin;

using testing_support::run_process;

// The build's bin directory is given as the doors directory, so a door can be started by its bare
// program name. An empty command adds no argument, and the parent then falls back on its own
// default command line. Parent and child take their lines from the same input in turn.
testing_support::ProcessResult play_parent(const std::string& command, const std::string& input) {
  std::vector<std::string> argv = {build_bin("vindel-host"), "play", "--raw", "--plain", "--doors", build_bin(""), "--",
                                   build_bin("test-parent-door")};
  if (!command.empty()) argv.push_back(command);
  return run_process(argv, input);
}

TEST(ChildDoor, RunsOnTheSameNodeAndTheParentGoesOn) {
  auto result = play_parent("", "for the child\nfor the parent\n");
  EXPECT_EQ(result.exit_code, 0) << result.error;
  // The child finds the first nine characters of its program name as activity, yet the parent must
  // find its own "lobby" again once the child has ended.
  EXPECT_EQ(result.output,
            "\rparent: starting"
            "\rchild: node 0, arguments hello|world, activity test-chil"
            "\rchild read for the child"
            "\rparent: child program ended, activity lobby"
            "\rparent read for the parent");
  EXPECT_NE(result.error.find("status: Starting door : test-chil"), std::string::npos) << result.error;
}

TEST(ChildDoor, ArgumentsAreWordsThatNoShellSees) {
  auto result = play_parent("test-child-door a;b  $(echo x) 'q'", "one\ntwo\n");
  EXPECT_EQ(result.exit_code, 0) << result.error;
  // Words are split at blanks alone: the double blank makes no empty argument, $(echo x) arrives
  // as two words, and the quotes stay part of 'q'.
  EXPECT_EQ(result.output,
            "\rparent: starting"
            "\rchild: node 0, arguments a;b|$(echo|x)|'q', activity test-chil"
            "\rchild read one"
            "\rparent: child program ended, activity lobby"
            "\rparent read two");
}

TEST(ChildDoor, ProgramsOutsideTheDoorsDirectoryAreRefused) {
  // A refusal must leave the parent running: it reports the failed start, still finds its activity
  // text and gets the input line that no child consumed.
  for (const std::string command : {"../bin/test-child-door", "/bin/echo hi", "no-such-door", "sh -c true"}) {
    auto result = play_parent(command, "line\n");
    EXPECT_EQ(result.exit_code, 0) << command << ": " << result.error;
    EXPECT_EQ(result.output,
              "\rparent: starting"
              "\rparent: start failed, activity lobby"
              "\rparent read line")
        << command;
  }
}

}  // namespace
