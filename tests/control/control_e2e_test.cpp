// The sysop's control commands against a real `vindel-host serve` with
// telnet callers: `nodes`, `page`, `kick` and `shutdown`, each run as its
// own vindel-host process on the host's control socket.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host/control/control_server.h"
#include "host/control/control_socket.h"
#include "tests/support/run_process.h"
#include "tests/support/temp_data_dir.h"
#include "tests/telnet/host_process.h"
#include "tests/telnet/telnet_test_client.h"
#include "tests/telnet/visit_driver.h"

namespace {

using testing_support::build_bin;
using testing_support::HostProcess;
using testing_support::ProcessResult;
using testing_support::run_process;
using testing_support::TelnetTestClient;
using testing_support::TempDataDir;

// Each test starts a real host through ControlledHost, brings callers into its door with call(),
// then runs a control command as a second process and compares both ends: the command's exit code
// and text, and the bytes the callers receive. The host's log and the player records show what
// happened in between. Callers get nodes in the order of their call()s, which is why tests can
// name node 1 or 2 outright. A client's take() empties what it has received, while wait_for()
// leaves the text in place, so a take() before the command lets a later one be compared exactly.
constexpr const char* kPassword = "s3cret-pw";

// A served host with a control socket in a directory of its own.
class ControlledHost {
 public:
  // Port 0 leaves the choice to the system, so tests may run side by side; the real port is read
  // back from the running host before a caller can connect.
  ControlledHost(std::vector<std::string> options, std::vector<std::string> door) {
    std::vector<std::string> argv = {build_bin("vindel-host"), "serve", "--port", "0",
                                     "--users", dir.file_path("users.db"), "--control", control_path()};
    // The order matters: the host's own options must stand before "--", since what follows it is
    // the door's command line.
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("--");
    argv.insert(argv.end(), door.begin(), door.end());
    host = std::make_unique<HostProcess>(argv);
    port = host->wait_for_port();
    // An EXPECT, since a fatal assertion cannot be used in a constructor: the test goes on with
    // the bad port and the log printed here tells why.
    EXPECT_GT(port, 0) << host->log();
  }

  // The socket lies in "run", below the directory that holds the user database.
  std::string control_path() const { return dir.file_path("run/control"); }

  // `vindel-host COMMAND ARGS... --control PATH`
  ProcessResult control(std::vector<std::string> words) const {
    // Each word is passed as one argument, so {"page", "1", "Back", "soon"} tests that the command
    // itself joins the text with spaces. Only the socket's path ties the command to a host, so
    // this also works after `host` has ended.
    std::vector<std::string> argv = {build_bin("vindel-host")};
    argv.insert(argv.end(), words.begin(), words.end());
    argv.insert(argv.end(), {"--control", control_path()});
    return run_process(argv, "");
  }

  // The account is added while the host is already running, by another process on the same
  // database; the password goes in as one line on standard input.
  void add_user(const std::string& name) {
    auto added = run_process({build_bin("vindel-host"), "user", "add", name, "--users", dir.file_path("users.db")},
                             std::string(kPassword) + "\n");
    EXPECT_EQ(added.exit_code, 0) << added.error;
  }

  // A caller with a new account, logged in and in the door.
  std::unique_ptr<TelnetTestClient> call(const std::string& name, TelnetTestClient::Options terminal = {},
                                         const std::string& charset = "") {
    // The account must exist before the login. Waiting for the log line afterwards means that a
    // control command sent next finds this caller in the door, and that the next call() gets a
    // later node.
    add_user(name);
    auto caller = std::make_unique<TelnetTestClient>(port, terminal);
    EXPECT_EQ(testing_support::log_in(*caller, name, kPassword, true, charset), "");
    EXPECT_TRUE(host->wait_for_log(name + " is in the door")) << host->log();
    return caller;
  }

  // Declared before `host` and so destroyed after it: the host's process object goes first, then
  // the directory with its database and socket.
  TempDataDir dir;
  std::unique_ptr<HostProcess> host;
  int port = -1;
};

// As the tests see it, this door prints "lobby ready", then answers a typed line X with
// "status=X|" and makes X the status that `nodes` shows; until then it is "In the lobby".
std::vector<std::string> status_door() { return {build_bin("status_door")}; }

// The times of a listing, which the test cannot know, as fixed words.
std::string without_times(std::string text) {
  // The table's replacements are as wide as the times they stand for ("04:12" and "hh:mm", "0:07"
  // and "m:ss"), so column alignment is still checked. The idle pattern in the JSON takes one
  // digit: 7 becomes N, but 12 would become N2 and fail the comparison, so a caller must not sit
  // idle for ten seconds before the listing.
  text = std::regex_replace(text, std::regex("\"since\":\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\""), "\"since\":\"T\"");
  text = std::regex_replace(text, std::regex("\"idle_seconds\":\\d"), "\"idle_seconds\":N");
  text = std::regex_replace(text, std::regex("\\b\\d\\d:\\d\\d\\b"), "hh:mm");
  return std::regex_replace(text, std::regex("\\b\\d:\\d\\d\\b"), "m:ss");
}

TEST(Control, NodesListsEveryCallerWithTerminalProgramAndStatusAndTheFreeNode) {
  ControlledHost served({"--nodes", "3"}, status_door());
  auto ann = served.call("Ann Example", {.terminal_type = "xterm", .columns = 100}, "c");
  auto bob = served.call("Bob", {.terminal_type = "vt100", .columns = 80}, "u");
  ASSERT_TRUE(ann->wait_for("lobby ready"));
  ASSERT_TRUE(bob->wait_for("lobby ready"));
  // Ann's status is changed and Bob's is not, so the listing has to keep them apart. The door's
  // reply is awaited because the listing may be asked for only after the door has read the line.
  ann->send_line("Playing a hand");
  ASSERT_TRUE(ann->wait_for("status=Playing a hand|"));

  ProcessResult table = served.control({"nodes"});
  EXPECT_EQ(table.exit_code, 0) << table.error;
  EXPECT_EQ(without_times(table.output),
            "NODE  CALLER       VIA     SINCE  IDLE  TERMINAL               PROGRAM      STATUS\n"
            "1     Ann Example  telnet  hh:mm  m:ss  plain CP437 100 xterm  status_door  Playing a hand\n"
            "2     Bob          telnet  hh:mm  m:ss  plain UTF-8 80 vt100   status_door  In the lobby\n"
            "3     (free)\n");

  ProcessResult json = served.control({"nodes", "--json"});
  EXPECT_EQ(json.exit_code, 0) << json.error;
  EXPECT_EQ(without_times(json.output),
            "{\"nodes\":["
            "{\"node\":1,\"state\":\"door\",\"caller\":\"Ann Example\",\"via\":\"telnet\",\"since\":\"T\",\"idle_seconds\":N,"
            "\"terminal\":{\"ansi\":false,\"charset\":\"cp437\",\"width\":100,\"type\":\"xterm\"},"
            "\"programs\":[\"status_door\"],\"status\":\"Playing a hand\"},"
            "{\"node\":2,\"state\":\"door\",\"caller\":\"Bob\",\"via\":\"telnet\",\"since\":\"T\",\"idle_seconds\":N,"
            "\"terminal\":{\"ansi\":false,\"charset\":\"utf8\",\"width\":80,\"type\":\"vt100\"},"
            "\"programs\":[\"status_door\"],\"status\":\"In the lobby\"},"
            "{\"node\":3,\"state\":\"free\"}]}\n");
}

TEST(Control, APageReachesOnlyItsCallerOnAFreshLineInTheCallersCharset) {
  ControlledHost served({"--nodes", "3"}, status_door());
  auto ann = served.call("Ann Example");
  auto bob = served.call("Bob", {}, "u");
  ASSERT_TRUE(ann->wait_for("lobby ready"));
  ASSERT_TRUE(bob->wait_for("lobby ready"));
  // Drops the greeting and the door's first output, so that the exact comparisons below see only
  // the page and what follows it.
  ann->take();
  bob->take();

  ProcessResult paged = served.control({"page", "1", "Grüße", "from", "the", "sysop"});
  EXPECT_EQ(paged.exit_code, 0) << paged.error;
  EXPECT_EQ(paged.output, "paged node 1\n");
  ASSERT_TRUE(ann->wait_for("sysop\r\n"));
  // A typed line after the page shows that the door still works and where its output continues.
  ann->send_line("next");
  ASSERT_TRUE(ann->wait_for("|"));
  // CP437 ü is 81h; the door's next line starts right below the page.
  EXPECT_EQ(ann->take(), "\r\nMessage from the sysop: Gr\x81\xe1" "e from the sysop\r\nnext\r\nstatus=next|");
  // Bob's text is compared whole: his own echo and the door's answer with nothing before them
  // prove that the page to node 1 did not reach him.
  bob->send_line("mine");
  ASSERT_TRUE(bob->wait_for("|"));
  EXPECT_EQ(bob->take(), "mine\r\nstatus=mine|");

  // Two callers are counted, not three nodes: the free node is passed over. Each caller gets the
  // same text in its own charset, ü and ß as one byte each for Ann and as UTF-8 for Bob.
  EXPECT_EQ(served.control({"page", "all", "Grüße"}).output, "paged 2 callers\n");
  ASSERT_TRUE(ann->wait_for("\r\nMessage from the sysop: Gr\x81\xe1" "e\r\n"));
  ASSERT_TRUE(bob->wait_for("\r\nMessage from the sysop: Grüße\r\n"));

  struct Refused {
    std::vector<std::string> words;
    std::string error;
  };
  // Two limits are told apart: 1 to 64 is the range of any node number in a request, while node 4
  // is within it but beyond the three nodes of this host.
  for (const Refused& each : std::vector<Refused>{
           {{"page", "3", "hello"}, "vindel-host page: node 3 is free\n"},
           {{"page", "4", "hello"}, "vindel-host page: there is no node 4 (this host has 3)\n"},
           {{"page", "x", "hello"}, "vindel-host page: \"x\" is no node number (1 to 64) and not \"all\"\n"},
           {{"kick", "3"}, "vindel-host kick: node 3 is free\n"},
       }) {
    ProcessResult result = served.control(each.words);
    EXPECT_EQ(result.exit_code, 1) << each.words[0] << " " << each.words[1];
    EXPECT_EQ(result.error, each.error);
  }
  EXPECT_NE(served.host->log().find("control: paged node 1"), std::string::npos) << served.host->log();
}

// Plays one hand and stays at the menu after it.
void play_a_hand(TelnetTestClient& caller) {
  // Uses EXPECT only, so it may run on a second thread, as the shutdown test does with one caller
  // per thread.
  auto visit = testing_support::drive_visit(caller, false, 30000, /*stay_after_hand=*/true);
  EXPECT_EQ(visit.failure, "");
  EXPECT_TRUE(visit.played_hand);
}

// False while no player file has been written yet. The name and the exact number of hands must
// both match, so a record stored before the hand (0) or counted twice (2) does not pass.
bool has_record(const TempDataDir& data, const std::string& name, int16_t hands) {
  if (!data.exists("player.dat")) return false;
  auto records = data.read_players();
  return std::any_of(records.begin(), records.end(), [&](const game::PlayerRecord& record) {
    return std::string(record.name) == name && record.hands_played == hands;
  });
}

// Ann calls first and so is on node 1, the one to be kicked. `data` is declared before the host,
// so the game's files outlive the processes that write them.
TEST(Control, KickEndsOneCallWithItsStandingsStoredWhileTheOtherPlaysOn) {
  TempDataDir data;
  data.write_basics();
  ControlledHost served({"--nodes", "2"}, {build_bin("talvo"), data.prefix()});
  auto ann = served.call("Ann Example");
  auto bob = served.call("Bob Builder");
  play_a_hand(*ann);
  ann->take();

  ProcessResult kicked = served.control({"kick", "1", "Closing", "time"});
  EXPECT_EQ(kicked.exit_code, 0) << kicked.error;
  EXPECT_EQ(kicked.output, "ending the call on node 1\n");
  EXPECT_TRUE(ann->wait_closed());
  EXPECT_EQ(ann->take(), "\r\nThe sysop has ended your call: Closing time\r\n");
  // The record is read only after the log says that the door has ended and the node is free;
  // looked up right after the caller's connection closed, it might not be stored yet.
  EXPECT_TRUE(served.host->wait_for_log("node 1: the door ended"));
  EXPECT_TRUE(served.host->wait_for_log("node 1 is free"));
  EXPECT_NE(served.host->log().find("control: ending the call on node 1: Closing time"), std::string::npos);
  EXPECT_TRUE(has_record(data, "Ann Example", 1)) << "the kicked caller's hand is stored";

  // Bob plays his hand only now, after the kick, which shows that his door and the host were not
  // disturbed; he then leaves in the normal way.
  auto visit = testing_support::drive_visit(*bob);
  EXPECT_EQ(visit.failure, "");
  EXPECT_TRUE(visit.left);
  EXPECT_TRUE(bob->wait_for("Goodbye, Bob Builder. Thanks for calling.\r\n")) << bob->pending();
  EXPECT_TRUE(has_record(data, "Bob Builder", 1));
}

// The time limit ends a call with the stop message, like a kick: the hand
// played before the time ran out is stored.
TEST(Control, ACallWhoseTimeRunsOutHasItsStandingsStored) {
  TempDataDir data;
  data.write_basics();
  // With a minute of 3000 ms, a limit of 1 runs out after about three seconds. The login and the
  // whole hand have to fit into that time, or no hand is there to be stored.
  ControlledHost served({"--nodes", "1", "--time-limit", "1", "--test-minute-ms", "3000"},
                        {build_bin("talvo"), data.prefix()});
  auto ann = served.call("Ann Example");
  play_a_hand(*ann);
  EXPECT_TRUE(ann->wait_closed(30000)) << ann->pending();
  // Only the end is compared, since the menu's text after the hand comes before the message.
  EXPECT_TRUE(ann->take().ends_with("\r\nYour time for this call is up.\r\n"));
  EXPECT_TRUE(served.host->wait_for_log("node 1 is free")) << served.host->log();
  EXPECT_TRUE(has_record(data, "Ann Example", 1));
}

// Four callers stand for four cases: Ann and Bob are in the door, Carl is connected but not logged
// in, and `late` connects during the countdown. At 3000 ms a minute, the two minutes last about
// six seconds, and all steps up to Carl's login must fit into them.
TEST(Control, ShutdownWarnsEachMinuteRefusesNewCallsThenStopsEveryDoor) {
  TempDataDir data;
  data.write_basics();
  ControlledHost served({"--nodes", "3", "--test-minute-ms", "3000"}, {build_bin("talvo"), data.prefix()});
  auto ann = served.call("Ann Example");
  auto bob = served.call("Bob Builder");
  // Both hands are played at once, each client used by one thread. The join must come before `ann`
  // is used here again, and before the first ASSERT: an early return with a thread still joinable
  // would end the whole test program.
  std::thread ann_plays([&] { play_a_hand(*ann); });
  play_a_hand(*bob);
  ann_plays.join();
  served.add_user("Carl");
  TelnetTestClient carl(served.port);  // still logging in when the countdown begins
  ASSERT_TRUE(carl.wait_for("Name: "));

  ProcessResult scheduled = served.control({"shutdown", "--in", "2", "Back", "at", "noon"});
  EXPECT_EQ(scheduled.exit_code, 0) << scheduled.error;
  EXPECT_EQ(scheduled.output, "the host goes down in 2 minutes\n");
  for (TelnetTestClient* caller : {ann.get(), bob.get()}) {
    EXPECT_TRUE(caller->wait_for("\r\nThe board goes down in 2 minutes: Back at noon\r\n")) << caller->pending();
  }
  // A new connection gets the warning and is closed without a name prompt. Either wording is
  // accepted, because the first minute may have passed by the time this call arrives.
  TelnetTestClient late(served.port);
  EXPECT_TRUE(late.wait_closed());
  EXPECT_TRUE(std::regex_match(late.take(), std::regex("\r\nThe board goes down in (2 minutes|1 minute): Back at "
                                                       "noon\r\nPlease call again later.\r\n")));
  // Carl's connection was open before the countdown, so he may still finish his login and enters
  // node 3.
  EXPECT_EQ(testing_support::log_in(carl, "Carl", kPassword, false), "");
  // Told at once, before the door's first word.
  EXPECT_TRUE(carl.wait_for("You are on node 3.\r\n\r\nThe board goes down in ")) << carl.pending();
  EXPECT_TRUE(carl.wait_closed());
  EXPECT_TRUE(carl.take().ends_with("\r\nThe host is going down. Goodbye.\r\n"));
  for (TelnetTestClient* caller : {ann.get(), bob.get()}) {
    EXPECT_TRUE(caller->wait_for("\r\nThe board goes down in 1 minute: Back at noon\r\n")) << caller->pending();
    EXPECT_TRUE(caller->wait_closed());
    EXPECT_TRUE(caller->take().ends_with("\r\nThe host is going down. Goodbye.\r\n"));
  }
  for (const char* ended : {"node 1: the door ended", "node 2: the door ended"}) {
    EXPECT_TRUE(served.host->wait_for_log(ended)) << served.host->log();
  }
  // Once the host has exited, no door is left to wait for, so the records and the socket's path
  // can be checked without a further pause.
  EXPECT_EQ(served.host->wait(), 0) << served.host->log();
  EXPECT_TRUE(has_record(data, "Ann Example", 1)) << "a shutdown stores every caller's hands";
  EXPECT_TRUE(has_record(data, "Bob Builder", 1));
  struct stat status {};
  EXPECT_NE(lstat(served.control_path().c_str(), &status), 0) << "the socket is removed at the end";
}

// Reads what the host answers on a raw control connection until it closes.
std::string answer_of(int fd) {
  // Takes over `fd` and closes it, so the caller must not use it again. The loop ends at 0, when
  // the host closes its side, or at -1 on an error; it would block on a connection that the host
  // keeps open.
  std::string answer;
  char buffer[256];
  for (ssize_t count; (count = read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, count);
  close(fd);
  return answer;
}

TEST(Control, TheSocketBoundsItsClientsAndTheirRequests) {
  ControlledHost served({}, status_door());
  std::string error;
  int flooding = host::control::connect_control_socket(served.control_path(), error);
  // The flood holds no line end, so the host cannot wait for a complete request and has to refuse
  // by length alone.
  const std::string flood(host::control::kLongestRequest + 100, 'x');
  EXPECT_EQ(write(flooding, flood.data(), flood.size()), static_cast<ssize_t>(flood.size()));
  EXPECT_EQ(answer_of(flooding), "error\tthe request is longer than 4096 bytes\n");

  // These clients connect and send nothing; each holds one place until it is closed below.
  std::vector<int> silent;
  for (int i = 0; i < host::control::ControlServer::kMostClients; ++i) {
    silent.push_back(host::control::connect_control_socket(served.control_path(), error));
    ASSERT_GE(silent.back(), 0) << error;
  }
  // Connections are taken in order: this one finds every place taken.
  int one_more = host::control::connect_control_socket(served.control_path(), error);
  EXPECT_EQ(answer_of(one_more), "error\tbusy: too many control clients at once\n");
  for (int fd : silent) close(fd);
  // Once the host has seen them go, it answers again.
  ProcessResult listed;
  // The host notices the closed connections in its own time, so a busy answer is tried again: up
  // to 100 tries with 100 ms between them, about ten seconds of pauses. The loop is entered only
  // if a fresh ProcessResult has a nonzero exit code.
  for (int tries = 0; tries < 100 && listed.exit_code != 0; ++tries) {
    if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    listed = served.control({"nodes"});
  }
  EXPECT_EQ(listed.exit_code, 0) << listed.error;
}

TEST(Control, TheSocketIsTheHostUsersAloneAndAMissingHostIsAClearError) {
  ControlledHost served({}, status_door());
  struct stat status {};
  ASSERT_EQ(lstat(served.control_path().c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  // The mask keeps the permission bits alone: 0600 lets the owner read and write and gives group
  // and others nothing.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(status.st_uid, geteuid());

  // A killed host leaves its socket behind: the next host replaces it.
  EXPECT_EQ(served.host->stop(SIGKILL), 128 + SIGKILL);
  ProcessResult gone = served.control({"nodes"});
  EXPECT_EQ(gone.exit_code, 1);
  EXPECT_EQ(gone.error, "vindel-host nodes: control socket \"" + served.control_path() +
                            "\": no host is listening (a stale socket)\n");
  // Given the same path and database, so served.control() now reaches this host.
  HostProcess next({build_bin("vindel-host"), "serve", "--port", "0", "--users", served.dir.file_path("users.db"),
                    "--control", served.control_path(), "--", build_bin("status_door")});
  EXPECT_GT(next.wait_for_port(), 0) << next.log();
  EXPECT_EQ(served.control({"nodes"}).exit_code, 0);
  // SIGTERM, unlike SIGKILL, ends the host with 0 and takes the socket away, which is why the next
  // error says "not there" and no longer "stale".
  EXPECT_EQ(next.stop(SIGTERM), 0);
  EXPECT_EQ(served.control({"nodes"}).error, "vindel-host nodes: control socket \"" + served.control_path() +
                                                 "\": no host is listening (the socket is not there)\n");
}

}  // namespace
