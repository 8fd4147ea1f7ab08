// Bad lines through the whole input path of `vindel-host serve`: a telnet
// caller on a UTF-8 terminal types a line of a megabyte, NUL bytes, control
// bytes and invalid UTF-8 at the main menu, the bet prompt and the
// after-hand menu of the real door. Each one only brings the same prompt
// back; the host stays up, the visit goes on to its end and the caller's
// record is stored once. The host keeps lines (--line-mode): with one-key
// answers the first key of a bad line would be the answer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/run_process.h"
#include "tests/support/temp_data_dir.h"
#include "tests/telnet/host_process.h"
#include "tests/telnet/telnet_test_client.h"
#include "tests/telnet/visit_driver.h"

namespace {

using testing_support::build_bin;
using testing_support::TelnetTestClient;
using testing_support::TempDataDir;

const std::string& kPressEnter = testing_support::kPressEnterEnd;
const std::string& kMenu = testing_support::kMenuPromptEnd;
const std::string& kBet = testing_support::kBetPromptEnd;

const std::vector<std::string>& bad_lines() {
  static const std::vector<std::string> lines = {
      std::string(1 << 20, 'x') + "\r\n",
      std::string("x\0\0P\0E\r\n", 8),
      "\x01\x02\x1b[2J\x7f\x08\t\x03z\r\n",
      "\xff\xfe\xc3\x28\xa0\xa1\xe2\x28\xa1\r\n",
  };
  return lines;
}

std::string next_prompt(TelnetTestClient& caller) { return testing_support::prompt_at_end(caller); }

TEST(BadInputEndToEnd, EveryBadLineOnlyBringsThePromptBack) {
  TempDataDir data;
  data.write_basics();
  TempDataDir accounts;
  testing_support::HostProcess host({build_bin("vindel-host"), "serve", "--port", "0", "--users",
                                     accounts.file_path("users.db"), "--idle", "0", "--line-mode", "--", build_bin("talvo"),
                                     data.prefix()});
  const int port = host.wait_for_port();
  ASSERT_GT(port, 0) << host.log();
  ASSERT_EQ(testing_support::run_process({build_bin("vindel-host"), "user", "add", "Ann Example", "--users",
                                          accounts.file_path("users.db")},
                                         "bad-input-pw\n")
                .exit_code,
            0);
  TelnetTestClient caller(port, {.terminal_type = "xterm", .columns = 80, .rows = 24});
  ASSERT_EQ(testing_support::log_in(caller, "Ann Example", "bad-input-pw", true, "u"), "");

  int prompts_tried = 0;
  bool played = false;
  bool settled = false;
  for (int step = 0; step < 40; ++step) {
    const std::string prompt = next_prompt(caller);
    ASSERT_NE(prompt, "") << caller.pending();
    settled = settled || caller.pending().find("Card three is ") != std::string::npos;
    caller.take();
    if (prompt == kPressEnter) {
      caller.send_line("");
      continue;
    }
    if (prompt == kMenu && settled) {
      // The after-hand menu; the main menu had its turn before P.
      ++prompts_tried;
      for (const std::string& line : bad_lines()) {
        caller.send_raw(line);
        ASSERT_EQ(next_prompt(caller), kMenu) << caller.pending();
        caller.take();
      }
      caller.send_line("E");
      break;
    }
    ++prompts_tried;
    for (const std::string& line : bad_lines()) {
      caller.send_raw(line);
      ASSERT_EQ(next_prompt(caller), prompt) << caller.pending();
      caller.take();
    }
    if (prompt == kMenu) {
      played = true;
      testing_support::wait_for_a_new_draw();
      caller.send_line("P");
    } else {
      caller.send_line("B");
    }
  }
  EXPECT_TRUE(played);
  EXPECT_GE(prompts_tried, 3) << "main menu, bet prompt, after-hand menu";
  EXPECT_TRUE(caller.wait_for("Goodbye, Ann Example. Thanks for calling.")) << caller.pending();
  EXPECT_TRUE(host.wait_for_log("node 1 is free"));
  int records = 0;
  for (const auto& record : data.read_players()) records += record.name_text() == "Ann Example";
  EXPECT_EQ(records, 1);
  // The host is still serving.
  TelnetTestClient next(port);
  EXPECT_TRUE(next.wait_for("Name: ")) << next.pending();
}

}  // namespace
