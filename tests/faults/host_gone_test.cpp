// A host that dies under its door after a hand: the door's link and the pipe
// of its standard output and error close at once (link_cut.cpp stands in
// for the host's ends, under the host's own door management). Whether the
// door then waits for the caller's line or sends a text, it stores the
// visit's settled hand exactly once and ends with its exit code for a lost
// link (1), never by SIGPIPE.
//
// The deck holds 52 Fives: every hand is a pair that card three matches,
// so a bet of 5 wins 15, whatever the clock says.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "game/data_lock.h"
#include "tests/support/door_fleet.h"
#include "tests/support/temp_data_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::DoorFleet;
using testing_support::TempDataDir;

const std::string kCaller = "Fleet Caller 0";  // the fleet's caller on node 0

struct Cut {
  const char* what;
  // Cuts the link with the door at the after-hand menu.
  std::function<void(DoorFleet& fleet, TempDataDir& dir)> cut;
};

// Where link_cut says that it has cut the link (a file the door never looks at).
std::string mark_path(const TempDataDir& dir) { return dir.file_path("link_cut.mark"); }

void cut_now(DoorFleet& fleet, const TempDataDir& dir) {
  const int pid = fleet.door_pid(0);
  ASSERT_GT(pid, 0);  // never kill(-1, ...)
  ASSERT_EQ(::kill(pid, SIGUSR1), 0);
  fleet.run_until([&] { return fs::exists(mark_path(dir)); }, 10000);
}

TEST(HostGone, ADoorWhoseHostDiesAfterAHandStoresItOnceAndEndsWithItsExitCode) {
  const std::vector<Cut> cuts = {
      {"while the door waits for the caller's line (its receive gets the end of the link)",
       [](DoorFleet& fleet, TempDataDir& dir) { cut_now(fleet, dir); }},
      {"while the door waits for the lock between two texts (its next send fails)",
       [](DoorFleet& fleet, TempDataDir& dir) {
         const game::DataLock lock({.password = "", .data_dir = dir.prefix()}, game::DataLock::Mode::kExclusive, 0);
         ASSERT_TRUE(lock.held()) << lock.error();
         fleet.type(0, "T");  // the top ten: its header, the wait for the lock, the list
         fleet.run_until([&] { return fleet.transcript(0).find("Player Name") != std::string::npos; });
         cut_now(fleet, dir);
       }},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.what);
    TempDataDir dir;
    dir.write_basics();
    dir.write_deck(std::vector<testing_support::Card>(52, {"Five", 5}));
    dir.write_players({testing_support::player(kCaller, 100, 4)});
    {
      DoorFleet fleet({.nodes = 1, .data_dir = dir.prefix()});
      fleet.start(0, {DoorFleet::program("link_cut"), mark_path(dir), DoorFleet::program("talvo"), dir.prefix()});
      fleet.run_until([&] { return fleet.at_menu(0); });
      fleet.type(0, "P");
      fleet.run_until([&] { return fleet.transcript(0).find("<B>et") != std::string::npos; });
      fleet.type(0, "B");
      fleet.run_until([&] { return fleet.transcript(0).find("You Win!!!") != std::string::npos && fleet.at_menu(0); });

      c.cut(fleet, dir);
      fleet.run_until([&] { return fleet.exit_code(0).has_value(); });
      EXPECT_EQ(fleet.exit_code(0), 1) << "128 + N: the door was killed by signal N";
    }
    const std::vector<game::PlayerRecord> stored = dir.read_players();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name_text(), kCaller);
    EXPECT_EQ(stored[0].balance, 115);
    EXPECT_EQ(stored[0].hands_played, 5);
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("pending.")) << entry.path();
    }
  }
}

}  // namespace
