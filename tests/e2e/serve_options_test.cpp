// What `vindel-host serve` keeps for each call, through telnet: one-key
// answers with the real door (at the main menu, the bet prompt and the
// after-hand menu a key alone answers, echoed, with the door's next text on
// a fresh line; the press-ENTER prompt still waits for Enter; --line-mode
// keeps lines), and the time limit of --time-limit.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/run_process.h"
#include "tests/support/temp_data_dir.h"
#include "tests/telnet/host_process.h"
#include "tests/telnet/telnet_test_client.h"

namespace {

using testing_support::build_bin;
using testing_support::HostProcess;
using testing_support::TelnetTestClient;
using testing_support::TempDataDir;

constexpr const char* kPassword = "one-key-pw";
const std::string& kPressEnter = testing_support::kPressEnterEnd;
const std::string& kMenu = testing_support::kMenuPromptEnd;
const std::string& kBet = testing_support::kBetPromptEnd;

class ServedDoor {
 public:
  explicit ServedDoor(const std::vector<std::string>& options) {
    data.write_basics();
    std::vector<std::string> argv = {build_bin("vindel-host"), "serve", "--port", "0", "--users",
                                     accounts.file_path("users.db"), "--idle", "0"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"--", build_bin("talvo"), data.prefix()});
    host = std::make_unique<HostProcess>(argv);
    port = host->wait_for_port();
    EXPECT_EQ(testing_support::run_process({build_bin("vindel-host"), "user", "add", "Ann Example", "--users",
                                            accounts.file_path("users.db")},
                                           std::string(kPassword) + "\n")
                  .exit_code,
              0);
  }
  TempDataDir data;
  TempDataDir accounts;
  std::unique_ptr<HostProcess> host;
  int port = -1;
};

std::string next_prompt(TelnetTestClient& caller) { return testing_support::prompt_at_end(caller); }

// Enter at each press-ENTER prompt until the main menu.
void to_main_menu(TelnetTestClient& caller) {
  for (;;) {
    std::string prompt = next_prompt(caller);
    ASSERT_NE(prompt, "") << caller.pending();
    if (prompt == kMenu) return;
    caller.take();
    caller.send_raw("\r\n");
  }
}

TEST(OneKey, AKeyAloneAnswersEachMenuAndEnterStillContinues) {
  ServedDoor served({});
  TelnetTestClient caller(served.port);
  ASSERT_EQ(testing_support::log_in(caller, "Ann Example", kPassword), "");
  // The first press-ENTER prompt waits for Enter: a key alone does nothing.
  ASSERT_EQ(next_prompt(caller), kPressEnter) << caller.pending();
  caller.take();
  caller.send_raw("x");
  EXPECT_FALSE(caller.wait_for("Continue...", 700)) << "a key alone passed a press-ENTER prompt";
  EXPECT_EQ(caller.take(), "x");
  caller.send_raw("\r\n");  // the line "x" is no Enter: the same prompt again
  ASSERT_EQ(next_prompt(caller), kPressEnter);
  EXPECT_EQ(caller.take(), "\r\nPress [ENTER]" + kPressEnter);
  caller.send_raw("\r\n");
  to_main_menu(caller);
  caller.take();

  caller.send_raw("p");  // the main menu, lower case, no Enter
  ASSERT_TRUE(caller.wait_for("Minimum Bet is 5")) << caller.pending();
  EXPECT_TRUE(caller.pending().starts_with("p\r\n\r\n                 Welcome Ann Example to Talvo\r\n"))
      << caller.pending();
  bool settled = false;
  bool status_seen = false;
  for (int step = 0; step < 40 && !caller.closed(); ++step) {
    std::string prompt = next_prompt(caller);
    if (prompt.empty()) break;
    settled = settled || caller.pending().find("Card three is ") != std::string::npos;
    caller.take();
    if (prompt == kPressEnter) {
      caller.send_raw("\r");  // a bare CR is Enter too
    } else if (prompt == kBet) {
      caller.send_raw("B");
      ASSERT_TRUE(caller.wait_for("Card three is ")) << caller.pending();
      EXPECT_TRUE(caller.pending().starts_with("B\r\n")) << caller.pending();
    } else if (!settled) {
      testing_support::wait_for_a_new_draw();
      caller.send_raw("P");  // consecutive cards: no bet, the menu again
    } else if (!status_seen) {
      caller.send_raw("t");  // the after-hand menu: the status and the top ten
      ASSERT_TRUE(caller.wait_for("your current status:")) << caller.pending();
      EXPECT_TRUE(caller.pending().starts_with("t\r\nAnn Example your current status:")) << caller.pending();
      status_seen = true;
    } else {
      caller.send_raw("E\r\n");  // a whole line from a line-mode terminal: its Enter belongs to the key
      break;
    }
  }
  EXPECT_TRUE(status_seen);
  EXPECT_TRUE(caller.wait_for("Goodbye, Ann Example. Thanks for calling.")) << caller.pending();
  EXPECT_TRUE(served.host->wait_for_log("node 1 is free"));
  auto players = served.data.read_players();
  ASSERT_EQ(players.size(), 1u);
  EXPECT_GE(players[0].hands_played, 1);
}

TEST(OneKey, LineModeKeepsEnterTerminatedLines) {
  ServedDoor served({"--line-mode"});
  TelnetTestClient caller(served.port);
  ASSERT_EQ(testing_support::log_in(caller, "Ann Example", kPassword), "");
  to_main_menu(caller);
  caller.take();
  caller.send_raw("E");
  EXPECT_FALSE(caller.wait_for("Goodbye", 700)) << "a key alone answered in line mode";
  EXPECT_EQ(caller.take(), "E");
  caller.send_raw("\r\n");
  EXPECT_TRUE(caller.wait_for("Goodbye, Ann Example. Thanks for calling.")) << caller.pending();
}

// --time-limit 2 under a shortened minute: warned at once with the real
// figure (less than 5 minutes are left), at 1 minute, then told and hung up;
// value requests answer the real minutes left.
TEST(ServeTimeLimit, EachCallIsWarnedThenEnded) {
  TempDataDir accounts;
  HostProcess host({build_bin("vindel-host"), "serve", "--port", "0", "--users", accounts.file_path("users.db"),
                    "--time-limit", "2", "--test-minute-ms", "3000", "--", build_bin("probe_door")});
  const int port = host.wait_for_port();
  ASSERT_GT(port, 0) << host.log();
  ASSERT_EQ(testing_support::run_process({build_bin("vindel-host"), "user", "add", "Ann Example", "--users",
                                          accounts.file_path("users.db")},
                                         std::string(kPassword) + "\n")
                .exit_code,
            0);
  TelnetTestClient caller(port);
  ASSERT_EQ(testing_support::log_in(caller, "Ann Example", kPassword), "");
  // The warning comes as the door starts, before its first text.
  ASSERT_TRUE(caller.wait_for("\r\nYou have 2 minutes left for this call.\r\nprobe ready")) << caller.pending();
  ASSERT_TRUE(caller.wait_for("probe ready\r\nYou have 1 minute left for this call.\r\n", 20000)) << caller.pending();
  caller.send_line("minutes");
  ASSERT_TRUE(caller.wait_for("minutes\r\nminutes=1|")) << caller.pending();
  ASSERT_TRUE(caller.wait_closed(20000)) << caller.pending();
  EXPECT_TRUE(caller.take().ends_with("\r\nYour time for this call is up.\r\n"));
  EXPECT_TRUE(host.wait_for_log("node 1 is free"));
  EXPECT_TRUE(host.wait_for_log("hanging up (the caller's time is up)")) << host.log();
}

}  // namespace
