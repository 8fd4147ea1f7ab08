// `vindel-host play` on a pseudo-terminal: one-key menus (and --line-mode,
// which keeps lines), and the visit's time limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_data_dir.h"
#include "tests/telnet/host_process.h"
#include "tests/telnet/terminal_caller.h"
#include "tests/telnet/visit_driver.h"

namespace {

using testing_support::build_bin;
using testing_support::HostProcess;
using testing_support::TempDataDir;

using testing_support::TerminalCaller;

TEST(PlayKeys, OnATerminalAKeyAloneAnswersTheMenuUnlessLineMode) {
  for (bool line_mode : {false, true}) {
    TempDataDir data;
    data.write_basics();
    std::vector<std::string> argv = {build_bin("vindel-host"), "play", "--plain", "--name", "Zed", "--charset",
                                     "cp437"};
    if (line_mode) argv.push_back("--line-mode");
    argv.insert(argv.end(), {"--", build_bin("talvo"), data.prefix()});
    HostProcess host(argv, {.terminal = true, .inherit_fds = {}, .stdin_text = ""});
    TerminalCaller caller(host);
    ASSERT_EQ(testing_support::walk_to_menu(caller), "") << host.log();
    const size_t before = host.terminal_output().size();
    host.type("e");
    if (line_mode) {
      host.wait_for_terminal("\x01", 700);
      EXPECT_EQ(host.terminal_output().substr(before), "e") << "a key alone answered in line mode";
      host.type("\r");
    }
    EXPECT_EQ(host.wait(), 0) << line_mode << host.log();
    host.wait_for_terminal("\x01", 300);
    // The key shows once, with its new line: echoed by the host in key mode
    // (its CR LF, the terminal adding a CR to the LF), by the terminal in
    // line mode.
    EXPECT_EQ(host.terminal_output().substr(before, line_mode ? 3 : 4), line_mode ? "e\r\n" : "e\r\r\n")
        << line_mode;
  }
}

TEST(PlayKeys, TheVisitsTimeLimitWarnsAndEnds) {
  HostProcess host({build_bin("vindel-host"), "play", "--plain", "--name", "Zed", "--time-limit", "1",
                    "--test-minute-ms", "3000", "--", build_bin("probe_door")},
                   {.terminal = true, .inherit_fds = {}, .stdin_text = ""});
  // Lines end in CR LF, to which the terminal adds a CR of its own.
  ASSERT_TRUE(host.wait_for_terminal("You have 1 minute left for this call.\r\r\n")) << host.log();
  ASSERT_TRUE(host.wait_for_terminal("probe ready\r\r\nYour time for this call is up.\r\r\n", 20000))
      << host.terminal_output();
  EXPECT_EQ(host.wait(), 0) << host.log();
}

}  // namespace
