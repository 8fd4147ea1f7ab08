// The real vindel-host play running the real door on a terminal: a visit
// that ends after a hand in any way but E (the host's shutdown on SIGTERM,
// the idle limit, a deck file emptied by cp during the visit) has its
// standings stored before the door ends.
//
// The deck holds 52 Fives: every hand is a pair that card three matches,
// so each bet of 5 wins 15, whatever the clock says.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/run_process.h"
#include "tests/support/temp_data_dir.h"
#include "tests/telnet/host_process.h"

namespace {

using testing_support::build_bin;
using testing_support::HostProcess;
using testing_support::TempDataDir;

const std::string kCaller = "Ann Example";

struct Ending {
  const char* what;
  std::vector<std::string> options;  // of play
  // Ends the visit after the hand; returns the host's exit status.
  std::function<int(HostProcess& host, TempDataDir& dir)> end;
};

TEST(StandingsEndings, AVisitEndedByTheHostAfterAHandIsStored) {
  const std::vector<Ending> endings = {
      {"the host is told to end (SIGTERM)", {}, [](HostProcess& host, TempDataDir&) { return host.stop(SIGTERM); }},
      {"the caller is idle", {"--idle", "2"}, [](HostProcess& host, TempDataDir&) { return host.wait(20000); }},
      {"the deck is emptied by cp during the visit", {},
       [](HostProcess& host, TempDataDir& dir) {
         EXPECT_EQ(testing_support::run_process({"/bin/cp", "/dev/null", dir.file_path("talvo.dck")}, "").exit_code,
                   0);
         host.type("P\r");
         EXPECT_TRUE(host.wait_for_terminal("missing or incomplete!")) << host.terminal_output();
         return host.wait();
       }},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.what);
    TempDataDir dir;
    dir.write_basics();
    dir.write_deck(std::vector<testing_support::Card>(52, {"Five", 5}));
    dir.write_players({testing_support::player(kCaller, 100, 4)});
    std::vector<std::string> argv = {build_bin("vindel-host"), "play", "--plain", "--name", kCaller};
    argv.insert(argv.end(), ending.options.begin(), ending.options.end());
    argv.insert(argv.end(), {"--", build_bin("talvo"), dir.prefix()});
    HostProcess host(argv, {.terminal = true, .inherit_fds = {}, .stdin_text = ""});
    host.type("\r");
    host.type("\r");
    ASSERT_TRUE(host.wait_for_terminal("<E>xit")) << host.terminal_output() << host.log();
    host.type("P\r");
    ASSERT_TRUE(host.wait_for_terminal("<B>et")) << host.terminal_output();
    host.type("B\r");
    ASSERT_TRUE(host.wait_for_terminal("You Win!!!")) << host.terminal_output();
    ASSERT_TRUE(host.wait_for_terminal("<E>xit")) << host.terminal_output();
    EXPECT_EQ(ending.end(host, dir), 0) << host.log();
    const std::vector<game::PlayerRecord> stored = dir.read_players();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name_text(), kCaller);
    EXPECT_EQ(stored[0].balance, 115);
    EXPECT_EQ(stored[0].hands_played, 5);
  }
}

}  // namespace
