// Two real `vindel-host serve` on one PostgreSQL database, as two machines
// of one board: an account made by `vindel-host user add --users URI` logs
// in on either, a caller registered on one is listed by the command, a
// linked board's hand-over passes on one host and is refused as a replay
// on the other; nothing shows the URI's password. A server that cannot be
// reached stops serve at its start, naming it without the password.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/accounts/board_key.h"
#include "host/accounts/board_token.h"
#include "tests/access/served_host.h"
#include "tests/support/postgres_server.h"
#include "tests/support/run_process.h"
#include "tests/support/temp_data_dir.h"
#include "tests/telnet/host_process.h"
#include "tests/telnet/telnet_test_client.h"

namespace {

using testing_support::build_bin;
using testing_support::HostProcess;
using testing_support::run_process;
using testing_support::ServedHost;
using testing_support::TelnetTestClient;

constexpr const char* kPassword = "ann-secret-1";
constexpr const char* kServerPassword = "pg-s3cret";

// Past the probe door's first line, to what it says of its caller.
std::string caller_seen_by_door(TelnetTestClient& caller) {
  if (!caller.wait_for("probe ready")) return "no door; shown: " + caller.pending();
  caller.take();
  caller.send_line("hi");
  if (!caller.wait_for(" ansi=")) return "no answer; shown: " + caller.pending();
  const std::string shown = caller.take();
  const size_t at = shown.find("name=");
  return at == std::string::npos ? shown : shown.substr(at, shown.find(" ansi=") - at);
}

TEST(PostgresHost, TwoHostsOnOneServerShareAccountsRegistrationsAndTokens) {
  TALVO_POSTGRES_OR_SKIP(server);
  // The server trusts its socket: the password is there to be hidden.
  const std::string users = server->new_database() + "&password=" + kServerPassword;
  testing_support::TempDataDir dir;
  const std::string secret = dir.file_path("boards-secret");

  auto added = run_process({build_bin("vindel-host"), "user", "add", "Ann Example", "--users", users},
                           std::string(kPassword) + "\n");
  ASSERT_EQ(added.exit_code, 0) << added.error;
  EXPECT_EQ(added.error, "vindel-host: added account Ann Example\n");
  auto board = run_process(
      {build_bin("vindel-host"), "board", "add", "HUB", "--users", users, "--boards-secret", secret}, "");
  ASSERT_EQ(board.exit_code, 0) << board.error;
  std::optional<host::BoardKey> key = host::BoardKey::from_base64(board.output);
  ASSERT_TRUE(key) << board.output;

  // Each host of a board has a name of its own.
  ServedHost first({build_bin("probe_door")}, {"--boards-secret", secret, "--host-name", "bbs1"}, {}, users);
  ServedHost second({build_bin("probe_door")}, {"--boards-secret", secret, "--host-name", "bbs2"}, {}, users);
  ASSERT_GT(first.port, 0) << first.process->log();
  ASSERT_GT(second.port, 0) << second.process->log();

  // The account logs in on the second host.
  {
    TelnetTestClient ann(second.port);
    ASSERT_EQ(testing_support::log_in(ann, "Ann Example", kPassword), "");
    EXPECT_EQ(caller_seen_by_door(ann), "name=Ann Example");
  }
  // A new caller registers on the first.
  {
    TelnetTestClient newcomer(first.port);
    ASSERT_TRUE(newcomer.wait_for("Name: "));
    newcomer.send_line("Newcomer");
    ASSERT_TRUE(newcomer.wait_for("Create it (Y/N)? ")) << newcomer.pending();
    newcomer.send_line("y");
    ASSERT_TRUE(newcomer.wait_for("characters): "));
    newcomer.send_line("brand-new");
    ASSERT_TRUE(newcomer.wait_for("Type it again: "));
    newcomer.send_line("brand-new");
    ASSERT_TRUE(newcomer.wait_for("Use ANSI colour (Y/N) [Y]? ", 60000)) << newcomer.pending();
  }
  auto list = run_process({build_bin("vindel-host"), "user", "list", "--users", users}, "");
  ASSERT_EQ(list.exit_code, 0) << list.error;
  const std::string ann_line = list.output.substr(0, list.output.find('\n') + 1);
  EXPECT_TRUE(ann_line.starts_with("Ann Example\tcaller\tcreated ")) << list.output;
  EXPECT_EQ(ann_line.find("last call never"), std::string::npos) << "the call is recorded: " << ann_line;
  EXPECT_TRUE(list.output.substr(ann_line.size()).starts_with("Newcomer\tcaller\tcreated ")) << list.output;

  // A board's caller handed over on the first host; the same token on the
  // second is a replay.
  const std::string line =
      host::handover_line(host::make_board_token(*key, "HUB", static_cast<int64_t>(std::time(nullptr)), "Bo"), "Bo");
  {
    TelnetTestClient bo(first.port);
    ASSERT_TRUE(bo.wait_for("Name: "));
    bo.send_line(line);
    ASSERT_TRUE(bo.wait_for("Use ANSI colour (Y/N) [", 60000)) << bo.pending() << first.process->log();
    bo.send_line("n");
    ASSERT_TRUE(bo.wait_for("(C/U) [")) << bo.pending();
    bo.send_line("c");
    EXPECT_EQ(caller_seen_by_door(bo), "name=Bo@HUB");
  }
  TelnetTestClient replay(second.port);
  ASSERT_TRUE(replay.wait_for("Name: "));
  replay.send_line(line);
  EXPECT_TRUE(replay.wait_for("Sorry, the board's hand-over was refused.\r\n")) << replay.pending();
  EXPECT_TRUE(second.process->wait_for_log("refused: a token of HUB used before")) << second.process->log();

  for (const std::string& shown : {first.process->log(), second.process->log(), added.error, board.error,
                                   list.output + list.error}) {
    EXPECT_EQ(shown.find(kServerPassword), std::string::npos) << shown;
  }
}

TEST(PostgresHost, ServeStopsAtItsStartWhenTheServerCannotBeReached) {
  const std::string users = std::string("postgresql://ann:") + kServerPassword + "@/board?host=/nonexistent-dir";
  HostProcess host({build_bin("vindel-host"), "serve", "--port", "0", "--users", users, "--", build_bin("probe_door")});
  EXPECT_EQ(host.wait(), 1) << host.log();
  EXPECT_NE(host.log().find(" error: user database postgresql://ann:***@/board?host=/nonexistent-dir: cannot connect: "
                            "connection to server on socket \"/nonexistent-dir/.s.PGSQL.5432\" failed: No such file "
                            "or directory"),
            std::string::npos)
      << host.log();
  EXPECT_EQ(host.log().find(kServerPassword), std::string::npos) << host.log();
}

}  // namespace
