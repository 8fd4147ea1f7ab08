// The sysop's control commands against a real `vindel-host serve` with
// telnet callers (and an SSH one): `nodes`, `page`, `kick`, `shutdown`,
// `lock`, `unlock`, `time` and `chat`, each run as its own vindel-host
// process on the host's control socket.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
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

  // Where a client whose $XDG_RUNTIME_DIR is dir looks by default.
  std::string control_path() const { return dir.file_path("vindel-host/control"); }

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

  // `vindel-host chat NODE` on a terminal of its own.
  std::unique_ptr<HostProcess> chat(int node) const {
    return std::make_unique<HostProcess>(
        std::vector<std::string>{build_bin("vindel-host"), "chat", std::to_string(node), "--control", control_path()},
        HostProcess::Options{.terminal = true, .inherit_fds = {}, .stdin_text = ""});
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

TEST(Control, NodesListsEveryCallerWithAddressTerminalProgramAndStatusAndTheFreeNode) {
  ControlledHost served({"--nodes", "3"}, status_door());
  auto ann = served.call("Ann Example", {.terminal_type = "xterm", .columns = 100}, "c");
  auto bob = served.call("Bob", {.terminal_type = "vt100", .columns = 80, .from = "127.0.0.2"}, "u");
  ASSERT_TRUE(ann->wait_for("lobby ready"));
  ASSERT_TRUE(bob->wait_for("lobby ready"));
  ann->send_line("Playing a hand");
  ASSERT_TRUE(ann->wait_for("status=Playing a hand|"));

  ProcessResult table = served.control({"nodes"});
  EXPECT_EQ(table.exit_code, 0) << table.error;
  EXPECT_EQ(without_times(table.output),
            "NODE  CALLER       VIA     ADDRESS    SINCE  IDLE  TERMINAL               PROGRAM      STATUS\n"
            "1     Ann Example  telnet  127.0.0.1  hh:mm  m:ss  plain CP437 100 xterm  status_door  Playing a hand\n"
            "2     Bob          telnet  127.0.0.2  hh:mm  m:ss  plain UTF-8 80 vt100   status_door  In the lobby\n"
            "3     (free)\n");

  ProcessResult json = served.control({"nodes", "--json"});
  EXPECT_EQ(json.exit_code, 0) << json.error;
  EXPECT_EQ(without_times(json.output),
            "{\"nodes\":["
            "{\"node\":1,\"state\":\"door\",\"locked\":false,\"caller\":\"Ann Example\",\"via\":\"telnet\","
            "\"address\":\"127.0.0.1\",\"since\":\"T\",\"idle_seconds\":N,"
            "\"terminal\":{\"ansi\":false,\"charset\":\"cp437\",\"width\":100,\"type\":\"xterm\"},"
            "\"programs\":[\"status_door\"],\"status\":\"Playing a hand\"},"
            "{\"node\":2,\"state\":\"door\",\"locked\":false,\"caller\":\"Bob\",\"via\":\"telnet\","
            "\"address\":\"127.0.0.2\",\"since\":\"T\",\"idle_seconds\":N,"
            "\"terminal\":{\"ansi\":false,\"charset\":\"utf8\",\"width\":80,\"type\":\"vt100\"},"
            "\"programs\":[\"status_door\"],\"status\":\"In the lobby\"},"
            "{\"node\":3,\"state\":\"free\",\"locked\":false}]}\n");

  // Without --control the command takes the user's own socket, and says so
  // on standard error (the listing itself is unchanged).
  ProcessResult by_default = run_process({build_bin("vindel-host"), "nodes", "--json"}, "",
                                         {{"XDG_RUNTIME_DIR", served.dir.path()}, {"RUNTIME_DIRECTORY", ""}});
  EXPECT_EQ(by_default.exit_code, 0) << by_default.error;
  EXPECT_TRUE(by_default.error.starts_with("vindel-host: using the control socket " + served.control_path()))
      << by_default.error;
  EXPECT_EQ(without_times(by_default.output), without_times(json.output));
}

TEST(Control, APageReachesOnlyItsCallerOnAFreshLineAndThePromptComesAgain) {
  ControlledHost served({"--nodes", "3"}, status_door());
  auto ann = served.call("Ann Example");
  auto bob = served.call("Bob", {}, "u");
  ASSERT_TRUE(ann->wait_for("lobby ready"));
  ASSERT_TRUE(bob->wait_for("lobby ready"));
  ann->send_raw("ne");  // half an answer when the page comes
  ASSERT_TRUE(ann->wait_for("lobby readyne"));
  ann->take();
  bob->take();

  ProcessResult paged = served.control({"page", "1", "Grüße", "from", "the", "sysop"});
  EXPECT_EQ(paged.exit_code, 0) << paged.error;
  EXPECT_EQ(paged.output, "paged node 1\n");
  ASSERT_TRUE(ann->wait_for("sysop\r\nlobby readyne"));
  ann->send_line("xt");
  ASSERT_TRUE(ann->wait_for("|"));
  // CP437 ü is 81h. Below the page the door's prompt and the caller's half
  // answer come again, and the answer goes on from there.
  EXPECT_EQ(ann->take(),
            "\r\nMessage from the sysop: Gr\x81\xe1" "e from the sysop\r\nlobby readynext\r\nstatus=next|");
  bob->send_line("mine");
  ASSERT_TRUE(bob->wait_for("|"));
  EXPECT_EQ(bob->take(), "mine\r\nstatus=mine|");

  EXPECT_EQ(served.control({"page", "all", "Grüße"}).output, "paged 2 callers\n");
  ASSERT_TRUE(ann->wait_for("\r\nMessage from the sysop: Gr\x81\xe1" "e\r\nstatus=next|"));
  ASSERT_TRUE(bob->wait_for("status=mine|"));
  EXPECT_EQ(bob->take(), "\r\nMessage from the sysop: Grüße\r\nstatus=mine|");

  struct Refused {
    std::vector<std::string> words;
    std::string error;
  };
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

// The sysop's chat: the caller's lines go to the sysop, not the door; the
// line the caller had begun for the door waits, and comes again with the
// prompt when the sysop leaves. The other caller plays on.
TEST(Control, AChatJoinsTheSysopToOneCallerWhileTheDoorWaits) {
  ControlledHost served({"--nodes", "3"}, status_door());
  auto ann = served.call("Ann Example");
  auto bob = served.call("Bob");
  ASSERT_TRUE(ann->wait_for("lobby ready"));
  ASSERT_TRUE(bob->wait_for("lobby ready"));
  ann->send_raw("hal");
  ASSERT_TRUE(ann->wait_for("lobby readyhal"));
  ann->take();

  auto sysop = served.chat(1);
  ASSERT_TRUE(sysop->wait_for_terminal("chatting with Ann Example on node 1; /quit or Ctrl-] ends the chat\r\n"))
      << sysop->terminal_output() << sysop->log();
  ASSERT_TRUE(ann->wait_for("\r\nThe sysop has joined you for a chat.\r\n"));
  struct Refused {
    std::vector<std::string> words;
    std::string error;
  };
  for (const Refused& each : std::vector<Refused>{
           {{"chat", "1"}, "vindel-host chat: node 1 is in a chat already\n"},
           {{"chat", "3"}, "vindel-host chat: node 3 is free\n"},
           {{"chat", "4"}, "vindel-host chat: there is no node 4 (this host has 3)\n"},
       }) {
    ProcessResult result = served.control(each.words);
    EXPECT_EQ(result.exit_code, 1) << each.words[1];
    EXPECT_EQ(result.error, each.error);
  }

  sysop->type("Hello Ann\r");
  ASSERT_TRUE(ann->wait_for("Sysop: Hello Ann\r\n"));
  ann->send_line("hi sysop");
  EXPECT_TRUE(sysop->wait_for_terminal("Ann Example: hi sysop\r\n")) << sysop->terminal_output();
  // Half a line typed when the sysop speaks comes again below the sysop's.
  ann->send_raw("one mo");
  ASSERT_TRUE(ann->wait_for("hi sysop\r\none mo"));
  sysop->type("Take your time\r");
  ASSERT_TRUE(ann->wait_for("one mo\r\nSysop: Take your time\r\none mo"));
  bob->send_line("mine");
  EXPECT_TRUE(bob->wait_for("mine\r\nstatus=mine|"));

  ann->take();
  sysop->type("never sent\x1d");  // Ctrl-] ends the chat at once, mid-line too
  EXPECT_TRUE(sysop->wait_for_terminal("The chat is over.\r\n")) << sysop->terminal_output();
  EXPECT_EQ(sysop->wait(), 0);
  ASSERT_TRUE(ann->wait_for("lobby readyhal"));
  EXPECT_EQ(ann->take(), "\r\nThe sysop has left the chat.\r\nlobby readyhal");
  ann->send_line("f");
  ASSERT_TRUE(ann->wait_for("|"));
  // The door got the line begun before the chat, and none of the chat's.
  EXPECT_EQ(ann->take(), "f\r\nstatus=half|");

  // A chat ends when its caller hangs up; "/quit" ends one too.
  auto with_bob = served.chat(2);
  ASSERT_TRUE(with_bob->wait_for_terminal("chatting with Bob on node 2")) << with_bob->log();
  ASSERT_TRUE(bob->wait_for("\r\nThe sysop has joined you for a chat.\r\n"));
  bob->hang_up();
  EXPECT_TRUE(with_bob->wait_for_terminal("The chat is over: the caller hung up\r\n")) << with_bob->terminal_output();
  EXPECT_EQ(with_bob->wait(), 0);
  // What the door says during a chat waits for its end.
  ann->send_line("wait");  // the door answers in 3 seconds
  ASSERT_TRUE(ann->wait_for("wait\r\n"));
  auto again = served.chat(1);
  ASSERT_TRUE(again->wait_for_terminal("chatting with Ann Example on node 1")) << again->log();
  ASSERT_TRUE(ann->wait_for("\r\nThe sysop has joined you for a chat.\r\n"));
  ann->take();
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  again->type("/quit\r");
  EXPECT_EQ(again->wait(), 0);
  ASSERT_TRUE(ann->wait_for("waited|"));
  EXPECT_EQ(ann->take(), "The sysop has left the chat.\r\nwaited|");
  EXPECT_NE(served.host->log().find("control: chatting with Ann Example on node 1"), std::string::npos);
}

TEST(Control, ALockedNodeTakesNoNewCallAndKeepsItsCaller) {
  ControlledHost served({"--nodes", "2"}, status_door());
  auto ann = served.call("Ann Example");
  ASSERT_TRUE(ann->wait_for("lobby ready"));
  served.add_user("Carl");
  // Carl logs in and is told the lock's text (as when every node is busy).
  auto refused_text = [&] {
    TelnetTestClient carl(served.port);
    EXPECT_EQ(testing_support::log_in(carl, "Carl", kPassword), "");
    EXPECT_TRUE(carl.wait_closed()) << carl.pending();
    const std::string shown = carl.take();
    const std::string answered = "(C/U) [C]? \r\n";  // the last question, and the caller's Enter
    return shown.substr(shown.rfind(answered) + answered.size());
  };

  EXPECT_EQ(served.control({"lock", "2", "Node", "2", "is", "being", "cleaned"}).output, "locked node 2\n");
  EXPECT_EQ(refused_text(), "\r\nNode 2 is being cleaned\r\n");
  EXPECT_TRUE(served.host->wait_for_log("Carl logged in, but every free node is locked"));

  EXPECT_EQ(served.control({"lock", "all"}).output, "locked every node (2)\n");
  ProcessResult table = served.control({"nodes"});
  EXPECT_TRUE(std::regex_search(table.output, std::regex("\n1 locked  Ann Example  telnet  127\\.0\\.0\\.1  ")))
      << table.output;
  EXPECT_TRUE(table.output.ends_with("\n2 locked  (free)\n")) << table.output;
  EXPECT_NE(served.control({"nodes", "--json"}).output.find("{\"node\":2,\"state\":\"free\",\"locked\":true}"),
            std::string::npos);
  ann->send_line("still here");
  EXPECT_TRUE(ann->wait_for("status=still here|")) << "the caller on a locked node stays";
  EXPECT_EQ(refused_text(), "\r\nThe board takes no new calls just now. Please call again later.\r\n");

  EXPECT_EQ(served.control({"unlock", "2"}).output, "unlocked node 2\n");
  EXPECT_EQ(served.control({"unlock", "2"}).output, "node 2 was not locked\n");
  EXPECT_EQ(served.control({"lock", "3"}).error, "vindel-host lock: there is no node 3 (this host has 2)\n");
  TelnetTestClient carl(served.port);
  EXPECT_EQ(testing_support::log_in(carl, "Carl", kPassword), "");
  EXPECT_TRUE(carl.wait_for("You are on node 2.\r\n")) << carl.pending();
  EXPECT_EQ(served.control({"unlock", "all"}).output, "unlocked every node\n");
  EXPECT_TRUE(served.control({"nodes"}).output.starts_with("NODE  CALLER"));
}

// The sysop gives and takes minutes: the caller is told the new figure at
// once, the door's minutes left follow, and the warning and the end come
// as the new figure passes their marks.
TEST(Control, TimeGivesAndTakesACallersMinutesAndTheWarningsFollow) {
  ControlledHost served({"--nodes", "2", "--test-minute-ms", "3000"}, status_door());
  auto ann = served.call("Ann Example");
  auto bob = served.call("Bob");
  ASSERT_TRUE(ann->wait_for("lobby ready"));
  ASSERT_TRUE(bob->wait_for("lobby ready"));
  // What the door is told when it asks for the minutes left.
  auto minutes_seen = [&] {
    ann->take();
    ann->send_line("minutes");
    EXPECT_TRUE(ann->wait_for("minutes\r\nminutes="));
    EXPECT_TRUE(ann->wait_for("|"));
    const std::string shown = ann->take();
    const std::string answer = "minutes\r\nminutes=";
    return shown.substr(shown.find(answer) + answer.size());
  };
  EXPECT_EQ(minutes_seen(), "32767|") << "no limit yet";
  ProcessResult refused = served.control({"time", "1", "-5"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.error, "vindel-host time: the caller on node 1 has no time limit to take from\n");

  // A caller without a limit gets one from now.
  EXPECT_EQ(served.control({"time", "1", "+2"}).output, "node 1 has 2 minutes left\n");
  ASSERT_TRUE(ann->wait_for("call.\r\nminutes=32767|"));
  EXPECT_EQ(ann->take(),
            "\r\nThe sysop has given you 2 minutes more: you have 2 minutes left for this call.\r\nminutes=32767|");
  EXPECT_EQ(minutes_seen(), "2|");
  // At a minute left the warning comes, the prompt again below it.
  ASSERT_TRUE(ann->wait_for("call.\r\nminutes=2|", 10000));
  EXPECT_EQ(ann->take(), "\r\nYou have 1 minute left for this call.\r\nminutes=2|");

  EXPECT_EQ(served.control({"time", "1", "+3"}).output, "node 1 has 4 minutes left\n");
  ASSERT_TRUE(ann->wait_for("given you 3 minutes more: you have 4 minutes left for this call.\r\nminutes=2|"));
  EXPECT_EQ(minutes_seen(), "4|");
  // Taking time so that less than a minute is left tells the caller at once.
  EXPECT_EQ(served.control({"time", "1", "-3"}).output, "node 1 has 1 minute left\n");
  ASSERT_TRUE(ann->wait_for("call.\r\nminutes=4|"));
  EXPECT_EQ(ann->take(), "\r\nThe sysop has taken 3 minutes: you have 1 minute left for this call.\r\nminutes=4|");
  EXPECT_TRUE(ann->wait_closed(10000));
  EXPECT_EQ(ann->take(), "\r\nYour time for this call is up.\r\n");

  bob->send_line("no limit");
  EXPECT_TRUE(bob->wait_for("status=no limit|")) << "the other caller's time is its own";
  EXPECT_EQ(served.control({"time", "3", "+1"}).error, "vindel-host time: there is no node 3 (this host has 2)\n");
  EXPECT_NE(served.host->log().find("control: gave node 1 2 minutes"), std::string::npos) << served.host->log();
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

// The OpenSSH client as a caller on a pseudo-terminal, with the terminal
// type `term` (sent in its pty request), logged in on `name`'s account and
// in the door.
std::unique_ptr<HostProcess> ssh_call(ControlledHost& served, int ssh_port, const std::string& name,
                                      const std::string& term) {
  served.add_user(name);
  auto caller = std::make_unique<HostProcess>(
      std::vector<std::string>{"env", "TERM=" + term, "ssh", "-F", "/dev/null", "-p", std::to_string(ssh_port), "-l",
                               name, "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
                               "PubkeyAuthentication=no", "-o", "NumberOfPasswordPrompts=1", "-o", "LogLevel=ERROR",
                               "127.0.0.1"},
      HostProcess::Options{.terminal = true, .inherit_fds = {}, .stdin_text = ""});
  for (const auto& [prompt, answer] : std::vector<std::pair<std::string, std::string>>{
           {"password: ", kPassword}, {"(Y/N) [", "n"}, {"(C/U) [", ""}}) {
    EXPECT_TRUE(caller->wait_for_terminal(prompt, 60000)) << caller->terminal_output() << served.host->log();
    caller->type(answer + "\r");
  }
  EXPECT_TRUE(served.host->wait_for_log(name + " is in the door")) << served.host->log();
  return caller;
}

// The port of "ssh: listening on ADDRESS port N" in the host's log.
int ssh_port_of(HostProcess& host) {
  if (!host.wait_for_log("ssh: listening on ")) return -1;
  const std::string log = host.log();
  const size_t at = log.find(" port ", log.find("ssh: listening on "));
  return at == std::string::npos ? -1 : std::atoi(log.c_str() + at + 6);
}

// A caller chooses what its terminal type says, at any length: every way
// in keeps only a name of it (printable ASCII, at most 40 bytes), so the
// listing of callers who sent long ones stays small and shows the names.
TEST(Control, LongTerminalTypesAreCutWhereTheyComeInAndTheListingStaysSmall) {
  TempDataDir keys;
  ControlledHost served({"--nodes", "6", "--ssh-port", "0", "--host-key", keys.file_path("ssh-host-key")},
                        status_door());
  const int ssh_port = ssh_port_of(*served.host);
  ASSERT_GT(ssh_port, 0) << served.host->log();
  // The name ends at the first byte that no name has (here an escape);
  // telnet's subnegotiations stop short of 16 KiB, and the environment
  // that hands TERM to ssh takes less than 128 KiB.
  const std::string kept = "vt100-" + std::string(30, 'a');
  const std::string telnet_type = kept + "\x1b[31m" + std::string(16000, 'a');
  const std::string ssh_type = kept + "\x1b[31m" + std::string(120000, 'a');
  std::vector<std::unique_ptr<TelnetTestClient>> telnet;
  for (const char* name : {"Ann", "Bob", "Cid", "Dee"}) {
    telnet.push_back(served.call(name, {.terminal_type = telnet_type}));
  }
  auto eve = ssh_call(served, ssh_port, "Eve", ssh_type);

  ProcessResult json = served.control({"nodes", "--json"});
  EXPECT_EQ(json.exit_code, 0) << json.error;
  EXPECT_LT(json.output.size(), 4096u);
  size_t types = 0;
  for (size_t at = 0; (at = json.output.find("\"type\":\"" + kept + "\"}", at)) != std::string::npos; ++at) ++types;
  EXPECT_EQ(types, 5u) << json.output;
  EXPECT_NE(json.output.find("\"caller\":\"Eve\",\"via\":\"ssh\""), std::string::npos) << json.output;

  ProcessResult table = served.control({"nodes"});
  EXPECT_EQ(table.exit_code, 0) << table.error;
  const std::regex row(" " + kept + " +status_door  In the lobby\n");
  const auto rows = std::sregex_iterator(table.output.begin(), table.output.end(), row);
  EXPECT_EQ(std::distance(rows, std::sregex_iterator()), 5) << table.output;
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
