// Two `vindel-host serve` processes on one PostgreSQL user database, as two
// machines of one board: an account on one host's node is refused on the
// other, the sysop sees and steers both from either machine, and a host
// that stops or dies lets its callers log in elsewhere.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/postgres_server.h"
#include "tests/support/run_process.h"
#include "tests/support/temp_data_dir.h"
#include "tests/telnet/host_process.h"
#include "tests/telnet/telnet_test_client.h"

namespace {

using testing_support::build_bin;
using testing_support::HostProcess;
using testing_support::run_process;
using testing_support::TelnetTestClient;

constexpr const char* kAnnPassword = "ann-secret-1";

class TwoHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    TALVO_POSTGRES_OR_SKIP(server);
    uri_ = server->new_database();
    ASSERT_EQ(run_process({build_bin("vindel-host"), "user", "add", "Ann Example", "--users", uri_},
                          std::string(kAnnPassword) + "\n")
                  .exit_code,
              0);
    for (const char* name : {"bbs1", "bbs2"}) start(name);
  }
  void start(const std::string& name) {
    const int index = name == "bbs1" ? 0 : 1;
    hosts_[index] = std::make_unique<HostProcess>(std::vector<std::string>{
        build_bin("vindel-host"), "serve", "--port", "0", "--users", uri_, "--host-name", name, "--nodes", "2",
        "--idle", "0", "--control", control_.file_path(name + ".control"), "--", build_bin("probe_door")});
    ports_[index] = hosts_[index]->wait_for_port();
    ASSERT_GT(ports_[index], 0) << hosts_[index]->log();
    ASSERT_TRUE(hosts_[index]->wait_for_log("on the board as host " + name)) << hosts_[index]->log();
  }
  // A sysop's command from a third machine: only the database is shared.
  testing_support::ProcessResult sysop(std::vector<std::string> words) {
    std::vector<std::string> argv = {build_bin("vindel-host")};
    argv.insert(argv.end(), words.begin(), words.end());
    argv.insert(argv.end(), {"--users", uri_});
    return run_process(argv, "");
  }
  std::unique_ptr<TelnetTestClient> seat_ann(int index) {
    auto caller = std::make_unique<TelnetTestClient>(ports_[index]);
    EXPECT_EQ(testing_support::log_in(*caller, "Ann Example", kAnnPassword), "");
    EXPECT_TRUE(caller->wait_for("You are on node 1.\r\n")) << caller->pending();
    return caller;
  }

  std::string uri_;
  testing_support::TempDataDir control_;
  std::unique_ptr<HostProcess> hosts_[2];
  int ports_[2] = {-1, -1};
};

TEST_F(TwoHosts, AnAccountOnOneHostsNodeIsRefusedOnTheOtherUntilItLeaves) {
  std::unique_ptr<TelnetTestClient> ann = seat_ann(0);
  TelnetTestClient again(ports_[1]);
  ASSERT_TRUE(again.wait_for("Name: "));
  again.take();
  again.send_line("ann example");
  ASSERT_TRUE(again.wait_for("Password: "));
  again.send_line(kAnnPassword);
  ASSERT_TRUE(again.wait_for("Name: ", 60000)) << again.pending();
  EXPECT_EQ(again.take(), "ann example\r\nPassword: ************\r\nYou are already on node 1 of bbs1.\r\nName: ");
  EXPECT_TRUE(hosts_[1]->wait_for_log("Ann Example is already on node 1 of bbs1: a second login refused"))
      << hosts_[1]->log();

  ann->hang_up();
  ASSERT_TRUE(hosts_[0]->wait_for_log("node 1 is free"));
  EXPECT_EQ(testing_support::log_in(again, "Ann Example", kAnnPassword, false), "");
  EXPECT_TRUE(again.wait_for("You are on node 1.\r\n")) << again.pending();
}

TEST_F(TwoHosts, TheSysopListsAndSteersEveryHostThroughTheDatabase) {
  std::unique_ptr<TelnetTestClient> ann = seat_ann(1);
  testing_support::ProcessResult listed = sysop({"nodes", "--all", "--json"});
  ASSERT_EQ(listed.exit_code, 0) << listed.error;
  EXPECT_EQ(listed.output.find("{\"nodes\":[{\"host\":\"bbs1\",\"node\":1,\"state\":\"free\",\"locked\":false},"
                               "{\"host\":\"bbs1\",\"node\":2,\"state\":\"free\",\"locked\":false},"
                               "{\"host\":\"bbs2\",\"node\":1,\"state\":\"door\",\"locked\":false,"
                               "\"caller\":\"Ann Example\",\"via\":\"telnet\""),
            0u)
      << listed.output;
  testing_support::ProcessResult table = sysop({"nodes", "--all"});
  ASSERT_EQ(table.exit_code, 0) << table.error;
  EXPECT_EQ(table.output.rfind("HOST  NODE  CALLER", 0), 0u) << table.output;
  EXPECT_NE(table.output.find("\nbbs1  1     (free)\n"), std::string::npos) << table.output;

  testing_support::ProcessResult paged = sysop({"page", "1@bbs2", "Last", "hand"});
  EXPECT_EQ(paged.exit_code, 0) << paged.error;
  EXPECT_TRUE(ann->wait_for("Message from the sysop: Last hand")) << ann->pending();

  testing_support::ProcessResult free_node = sysop({"kick", "2@bbs2"});
  EXPECT_EQ(free_node.exit_code, 1);
  EXPECT_EQ(free_node.error, "vindel-host kick: bbs2: node 2 is free\n");
  testing_support::ProcessResult nobody = sysop({"kick", "1@bbs9"});
  EXPECT_EQ(nobody.exit_code, 1);
  EXPECT_EQ(nobody.error, "vindel-host kick: no host named bbs9 is on the board (its hosts: bbs1, bbs2)\n");
  testing_support::ProcessResult no_users = run_process({build_bin("vindel-host"), "nodes", "--all"}, "");
  EXPECT_EQ(no_users.exit_code, 1);
  EXPECT_EQ(no_users.error,
            "vindel-host nodes: --all and NODE@HOST need the board's database: --users postgresql://... or "
            "--config FILE\n");

  testing_support::ProcessResult kicked = sysop({"kick", "1@bbs2", "Closing"});
  EXPECT_EQ(kicked.exit_code, 0) << kicked.error;
  EXPECT_TRUE(ann->wait_for("The sysop has ended your call: Closing")) << ann->pending();

  testing_support::ProcessResult down = sysop({"shutdown", "--all"});
  EXPECT_EQ(down.exit_code, 0) << down.error;
  EXPECT_NE(down.output.find("bbs1: "), std::string::npos) << down.output;
  EXPECT_NE(down.output.find("bbs2: "), std::string::npos) << down.output;
  EXPECT_EQ(hosts_[0]->wait(), 0);
  EXPECT_EQ(hosts_[1]->wait(), 0);
}

TEST_F(TwoHosts, ACallerOfAHostThatWasKilledLogsInOnTheOtherAtOnce) {
  std::unique_ptr<TelnetTestClient> ann = seat_ann(0);
  // Killed: the server sees its connection end, and the board forgets it
  // at once (a stopped machine's host is forgotten after the expiry).
  hosts_[0]->stop(SIGKILL);
  TelnetTestClient again(ports_[1]);
  EXPECT_EQ(testing_support::log_in(again, "Ann Example", kAnnPassword), "");
  EXPECT_TRUE(again.wait_for("You are on node 1.\r\n")) << again.pending();
  testing_support::ProcessResult listed = sysop({"nodes", "--all", "--json"});
  EXPECT_EQ(listed.output.find("\"host\":\"bbs1\""), std::string::npos) << listed.output;
}

}  // namespace
