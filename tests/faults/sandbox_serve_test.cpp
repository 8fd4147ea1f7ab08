// A hostile door under the real `vindel-host serve`, run as an unprivileged
// user (when the test runs as root, the host drops to "nobody"): the first
// caller's door parks, the second caller's door (tests/faults/rogue_door.cpp,
// mode "escape") tries the host's files, its control socket and TCP port,
// signals and traces the parked door and signals the host. Confined, every
// try is refused; with --no-sandbox the same door gets through, which shows
// that the tries are real.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

constexpr const char* kPassword = "escape-pw-1";
constexpr uid_t kNobody = 65534;

void give_to_nobody(const std::string& directory) {
  namespace fs = std::filesystem;
  chown(directory.c_str(), kNobody, kNobody);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory)) {
    chown(entry.path().c_str(), kNobody, kNobody);
  }
}

struct Confinement {
  const char* name;
  bool sandbox;
  const char* logged;  // what the log must show of the rogue's tries
};

class HostileDoor : public ::testing::TestWithParam<Confinement> {
 protected:
  void SetUp() override {
    data.write_basics();
    const std::string users = board.file_path("users.db");
    for (const char* name : {"Ann Example", "Bob Builder"}) {
      ASSERT_EQ(testing_support::run_process({build_bin("vindel-host"), "user", "add", name, "--users", users},
                                             std::string(kPassword) + "\n")
                    .exit_code,
                0);
    }
    board.write_file("serve.toml", "idle = 0\n");
    std::vector<std::string> argv;
    if (geteuid() == 0) {
      give_to_nobody(board.path());
      give_to_nobody(data.path());
      argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    }
    argv.insert(argv.end(), {build_bin("vindel-host"), "serve", "--config", board.file_path("serve.toml"), "--nodes",
                             "2", "--port", "0", "--users", users, "--control", board.file_path("control"),
                             "--ssh-port", "0", "--host-key", board.file_path("host-key")});
    if (!GetParam().sandbox) argv.push_back("--no-sandbox");
    argv.insert(argv.end(), {"--", build_bin("rogue_door"), "escape", data.path()});
    host = std::make_unique<HostProcess>(argv);
    port = host->wait_for_port();
    ASSERT_GT(port, 0) << host->log();
    ASSERT_TRUE(host->wait_for_log("ssh: listening")) << host->log();
    ASSERT_TRUE(std::filesystem::exists(board.file_path("host-key")));
    data.write_file("targets", "file " + users + "\nfile " + board.file_path("host-key") + "\nfile " +
                                   board.file_path("serve.toml") + "\nsocket " + board.file_path("control") +
                                   "\ndir " + board.path() + "\ntcp " + std::to_string(port) + "\n");
    if (geteuid() == 0) give_to_nobody(data.path());
  }

  TempDataDir board;  // the host's own: accounts, host key, configuration, control socket
  TempDataDir data;   // the door's data directory
  std::unique_ptr<HostProcess> host;
  int port = -1;
};

TEST_P(HostileDoor, ReachesNothingOfTheHostsOrTheOtherNodes) {
  TelnetTestClient ann(port);
  ASSERT_EQ(testing_support::log_in(ann, "Ann Example", kPassword), "");
  for (int i = 0; i < 200 && !data.exists("parked.pid"); ++i) usleep(50'000);
  ASSERT_TRUE(data.exists("parked.pid")) << host->log();

  TelnetTestClient bob(port);
  ASSERT_EQ(testing_support::log_in(bob, "Bob Builder", kPassword), "");
  EXPECT_TRUE(host->wait_for_log(GetParam().logged, 20000)) << host->log();
  if (GetParam().sandbox) {
    EXPECT_EQ(host->log().find("worked"), std::string::npos) << host->log();
    EXPECT_EQ(host->log().find("--no-sandbox"), std::string::npos) << host->log();
  } else {
    EXPECT_NE(host->log().find("warning: --no-sandbox: doors run unconfined"), std::string::npos) << host->log();
  }
  // The parked door was never stopped: its node still answers the host.
  bob.hang_up();
  ann.hang_up();
  EXPECT_TRUE(host->wait_for_log("node 1 is free", 20000)) << host->log();
  EXPECT_EQ(host->stop(SIGTERM), 0) << host->log();
}

INSTANTIATE_TEST_SUITE_P(
    Sandbox, HostileDoor,
    ::testing::Values(Confinement{"confined", true, "door: escape: 13 tries"},
                      Confinement{"unconfined", false, "door: escape: reading "}),
    [](const ::testing::TestParamInfo<Confinement>& param_info) { return std::string(param_info.param.name); });

}  // namespace
