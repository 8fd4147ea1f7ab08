// Doors that die or hang under `vindel-host serve` with several callers on
// the real door: the host tells that caller, frees the node, and the other
// callers play on and leave with their records stored.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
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

constexpr const char* kPassword = "faults-pw-1";

// The processes whose parent is `parent`.
std::vector<int> children_of(int parent) {
  std::vector<int> pids;
  DIR* proc = opendir("/proc");
  while (dirent* entry = proc ? readdir(proc) : nullptr) {
    int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent && state != 'Z') {
      pids.push_back(pid);
    }
  }
  if (proc) closedir(proc);
  return pids;
}

class ServeFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    data.write_basics();
    host = std::make_unique<testing_support::HostProcess>(std::vector<std::string>{
        build_bin("vindel-host"), "serve", "--nodes", "3", "--port", "0", "--users", accounts.file_path("users.db"),
        "--idle", "0", "--", build_bin("talvo"), data.prefix()});
    port = host->wait_for_port();
    ASSERT_GT(port, 0) << host->log();
    for (const char* name : {"Ann Example", "Bob Builder", "Cy Caller"}) {
      ASSERT_EQ(testing_support::run_process({build_bin("vindel-host"), "user", "add", name, "--users",
                                              accounts.file_path("users.db")},
                                             std::string(kPassword) + "\n")
                    .exit_code,
                0);
    }
  }

  // A caller at the door's main menu; `door` gets the new door's process.
  std::unique_ptr<TelnetTestClient> at_menu(const std::string& name, int* door = nullptr) {
    std::vector<int> before = children_of(host->pid());
    auto caller = std::make_unique<TelnetTestClient>(port);
    EXPECT_EQ(testing_support::log_in(*caller, name, kPassword), "");
    EXPECT_EQ(testing_support::walk_to_menu(*caller), "");
    caller->take();
    if (door != nullptr) {
      for (int pid : children_of(host->pid())) {
        if (std::find(before.begin(), before.end(), pid) == before.end()) *door = pid;
      }
    }
    return caller;
  }

  // The callers, at the menu, play a hand each at the same time and leave.
  // (A line with no key first brings the menu prompt back.)
  void play_and_leave(const std::vector<TelnetTestClient*>& callers) {
    std::vector<testing_support::VisitOutcome> outcomes(callers.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < callers.size(); ++i) {
      threads.emplace_back([&, i] {
        callers[i]->send_line("x");
        outcomes[i] = testing_support::drive_visit(*callers[i]);
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (const auto& outcome : outcomes) {
      EXPECT_EQ(outcome.failure, "");
      EXPECT_TRUE(outcome.played_hand);
    }
    for (TelnetTestClient* caller : callers) EXPECT_TRUE(caller->wait_closed());
  }

  int stored(const std::string& name) {
    int count = 0;
    for (const auto& record : data.read_players()) count += record.name_text() == name;
    return count;
  }

  TempDataDir data;
  TempDataDir accounts;
  std::unique_ptr<testing_support::HostProcess> host;
  int port = -1;
};

TEST_F(ServeFaults, ADoorKilledMidVisitEndsOnlyThatCall) {
  int ann_door = -1;
  auto ann = at_menu("Ann Example", &ann_door);
  auto bob = at_menu("Bob Builder");
  auto cy = at_menu("Cy Caller");
  ASSERT_GT(ann_door, 0);
  kill(ann_door, SIGKILL);
  EXPECT_TRUE(ann->wait_closed()) << ann->pending();
  EXPECT_TRUE(host->wait_for_log("node 1 is free")) << host->log();
  play_and_leave({bob.get(), cy.get()});
  EXPECT_EQ(stored("Bob Builder"), 1);
  EXPECT_EQ(stored("Cy Caller"), 1);
  EXPECT_EQ(stored("Ann Example"), 0);
  // Ann calls again and takes the freed node.
  auto again = at_menu("Ann Example");
  play_and_leave({again.get()});
  EXPECT_EQ(stored("Ann Example"), 1);
}

TEST_F(ServeFaults, AHungDoorIsKilledAfterTheHangUpWhileTheOthersPlay) {
  int ann_door = -1;
  auto ann = at_menu("Ann Example", &ann_door);
  auto bob = at_menu("Bob Builder");
  ASSERT_GT(ann_door, 0);
  kill(ann_door, SIGSTOP);
  ann->hang_up();  // a stop message the door never reads
  play_and_leave({bob.get()});
  EXPECT_EQ(stored("Bob Builder"), 1);
  EXPECT_TRUE(host->wait_for_log("did not end after the stop message: killing it")) << host->log();
  EXPECT_TRUE(host->wait_for_log("node 1 is free")) << host->log();
  auto cy = at_menu("Cy Caller");
  play_and_leave({cy.get()});
  EXPECT_EQ(stored("Cy Caller"), 1);
}

}  // namespace
