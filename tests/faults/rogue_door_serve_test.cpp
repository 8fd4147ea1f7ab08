// Attacking doors under the real `vindel-host serve`, with two telnet
// callers: the first plays the real door, the second meets the rogue door
// (tests/faults/rogue_door.cpp). Whatever the rogue tries, its call ends,
// the host stays up within bounded memory, and the first caller plays a hand
// and leaves with the record stored.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/door_fleet.h"
#include "tests/support/run_process.h"
#include "tests/support/temp_data_dir.h"
#include "tests/telnet/host_process.h"
#include "tests/telnet/telnet_test_client.h"
#include "tests/telnet/visit_driver.h"

namespace {

using testing_support::build_bin;
using testing_support::TelnetTestClient;
using testing_support::TempDataDir;

constexpr const char* kPassword = "rogue-pw-1";

// One attack of the suite: what the rogue is asked to do, and which evidence the test waits for
// before it checks the host.
struct ServeAttack {
  // Handed to rogue_door as its first argument, and also the base of the test's name.
  const char* mode;
  // With "" the test skips the wait for the log and relies on the later checks alone.
  const char* logged;    // a line the host's log must hold, or ""
  bool caller_hangs_up;  // the rogue waits for the stop message
  bool doors_bin;        // --doors build/bin, where vindel-host itself lies
};

// GoogleTest finds this overload by argument lookup and prints the mode in its messages instead of
// the struct's raw bytes.
void PrintTo(const ServeAttack& attack, std::ostream* out) { *out << attack.mode; }

class RogueUnderServe : public ::testing::TestWithParam<ServeAttack> {
 protected:
  void SetUp() override {
    data.write_basics();
    const ServeAttack& attack = GetParam();
    std::vector<std::string> argv = {build_bin("vindel-host"), "serve", "--nodes", "2", "--port", "0", "--users",
                                     accounts.file_path("users.db"), "--idle", "0"};
    if (attack.doors_bin) argv.insert(argv.end(), {"--doors", build_bin("")});
    argv.insert(argv.end(), {"--", build_bin("rogue_door"), attack.mode, "--first-plays", data.file_path("stamp"),
                             build_bin("talvo"), data.prefix()});
    // The stamp lies in the door's data directory: the only place that a
    // confined door may write.
    host = std::make_unique<testing_support::HostProcess>(argv);
    port = host->wait_for_port();
    ASSERT_GT(port, 0) << host->log();
    for (const char* name : {"Ann Example", "Bob Builder"}) {
      ASSERT_EQ(testing_support::run_process(
                    {build_bin("vindel-host"), "user", "add", name, "--users", accounts.file_path("users.db")},
                    std::string(kPassword) + "\n")
                    .exit_code,
                0);
    }
  }

  TempDataDir data;
  TempDataDir accounts;
  // Declared after both directories, so it is destroyed before them and the host's files outlive
  // its handle.
  std::unique_ptr<testing_support::HostProcess> host;
  int port = -1;
};

TEST_P(RogueUnderServe, OnlyTheRoguesCallEndsAndTheOtherCallerPlaysOn) {
  const ServeAttack& attack = GetParam();
  // Ann has to be at the menu before Bob connects: the first door started plays the real one, and
  // the later wait expects Bob on node 2.
  TelnetTestClient ann(port);
  ASSERT_EQ(testing_support::log_in(ann, "Ann Example", kPassword), "");
  ASSERT_EQ(testing_support::walk_to_menu(ann), "");
  // Clears away the menu text, whose "<E>xit" would otherwise satisfy the later wait for "E".
  ann.take();
  // Measured with Ann's visit already running, so the growth checked below comes from what follows
  // it.
  const long resident_before = testing_support::resident_kib(host->pid());

  TelnetTestClient bob(port);
  ASSERT_EQ(testing_support::log_in(bob, "Bob Builder", kPassword), "");
  if (*attack.logged != '\0') {
    EXPECT_TRUE(host->wait_for_log(attack.logged, 20000)) << host->log();
  }
  if (attack.caller_hangs_up) {
    // The rogue's text reaches Ann's terminal, not her door.
    EXPECT_TRUE(ann.wait_for("E", 20000));
    bob.hang_up();
  } else {
    EXPECT_TRUE(bob.wait_closed(30000)) << bob.take();
  }
  // Waiting for the node to be freed comes first, because the next check looks for a line's
  // absence and would prove nothing while the door was still ending.
  EXPECT_TRUE(host->wait_for_log("node 2 is free", 20000)) << host->log();
  // A door's exit code other than 0 means one of its tries worked.
  EXPECT_EQ(host->log().find("node 2: the door ended with exit code"), std::string::npos) << host->log();

  // Signal 0 delivers nothing and only tests whether the process exists.
  EXPECT_EQ(kill(host->pid(), 0), 0) << "the host is gone";
  EXPECT_LT(testing_support::resident_kib(host->pid()) - resident_before, 16 * 1024) << "KiB grown";
  // A line with no menu key brings the prompt back, which drive_visit needs after the earlier text
  // was taken.
  ann.send_line("x");
  testing_support::VisitOutcome outcome = testing_support::drive_visit(ann);
  EXPECT_EQ(outcome.failure, "");
  EXPECT_TRUE(outcome.played_hand);
  EXPECT_TRUE(ann.wait_closed());
  int stored = 0;
  // Counts matches instead of stopping at the first, so a record stored twice fails as well as a
  // missing one.
  for (const auto& record : data.read_players()) stored += record.name_text() == "Ann Example";
  EXPECT_EQ(stored, 1);
}

// child-host runs twice because the expected refusal depends on --doors: with build/bin as the
// doors directory the host finds its own program there, without it the program is not in the
// directory at all.
INSTANTIATE_TEST_SUITE_P(
    Attacks, RogueUnderServe,
    ::testing::Values(ServeAttack{"deputy-read", "which leave its own data segment", false, false},
                      ServeAttack{"get-other", "which is not its own", false, false},
                      ServeAttack{"put-other", "which is not its own", false, false},
                      ServeAttack{"write-tables", "outside its own program name", false, false},
                      ServeAttack{"key-flood", "replies to its input requests lie unread", false, false},
                      ServeAttack{"resize", "", false, false}, ServeAttack{"map-writable", "", false, false},
                      ServeAttack{"peek-segments", "", false, false},
                      ServeAttack{"inject-text", "", true, false},
                      ServeAttack{"child-shell", "is no plain program name", false, true},
                      ServeAttack{"child-host", "is the host program itself", false, true},
                      ServeAttack{"child-host", "is no program of the doors directory", false, false},
                      ServeAttack{"child-ignores-stop", "programs still running after the end of its door", false,
                                  true}),
    [](const ::testing::TestParamInfo<ServeAttack>& param_info) {
      const ServeAttack& attack = param_info.param;
      // The suffix keeps the two child-host cases apart, as child_host_doors_bin and child_host;
      // GoogleTest requires unique names.
      std::string name = std::string(attack.mode) + (attack.doors_bin ? "_doors_bin" : "");
      // Test names may not hold a dash, so "key-flood" becomes "key_flood".
      for (char& c : name) c = c == '-' ? '_' : c;
      return name;
    });

}  // namespace
