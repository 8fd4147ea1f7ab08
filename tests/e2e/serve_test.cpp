// `vindel-host serve` with real processes: telnet callers on a loopback
// port, accounts made with `vindel-host user add`, the probe door (which
// shows what the host's tables say) and the real door.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_process.h"
#include "tests/support/temp_data_dir.h"
#include "tests/telnet/host_process.h"
#include "tests/telnet/served_host.h"
#include "tests/telnet/telnet_test_client.h"
#include "tests/telnet/visit_driver.h"

namespace {

using testing_support::build_bin;
using testing_support::HostProcess;
using testing_support::run_process;
using testing_support::TelnetTestClient;
using testing_support::TempDataDir;

// Nine characters, which is why the login transcript below expects nine asterisks. Tests also
// search logs and stored files for this text, so it must be a word that cannot turn up there for
// another reason.
constexpr const char* kPassword = "s3cret-pw";

// A served host whose accounts have this file's password unless told.
class Served : public testing_support::ServedHost {
 public:
  // `door` empty: the probe door.
  explicit Served(const std::vector<std::string>& options, std::vector<std::string> door = {})
      : ServedHost(options, std::move(door)) {}
  // Puts the sysop flag before the password, the reverse of the base class, so that most calls can
  // leave the password out. A bool passed second is therefore the flag here.
  testing_support::ProcessResult add_user(const std::string& name, bool sysop = false,
                                          const std::string& password = kPassword) const {
    return ServedHost::add_user(name, password, sysop);
  }
};

// Logs in on an existing account, plain and CP437 (after the name prompt,
// unless it has been taken already); returns what was shown.
std::string log_in(TelnetTestClient& caller, const std::string& name, bool wait_for_name = true) {
  // The shared helper returns an empty string on success, so a failed login shows its reason in
  // the test output. The text is read with pending(), not take(), and so stays available to the
  // caller's next wait.
  EXPECT_EQ(testing_support::log_in(caller, name, kPassword, wait_for_name), "");
  return caller.pending();
}

// At the name prompt, a name no account has: the host asks whether to make
// the account.
void give_a_new_name(TelnetTestClient& caller) {
  // A failed ASSERT returns from this helper only. Tests wrap the call in ASSERT_NO_FATAL_FAILURE
  // so that they stop too instead of typing into a dialogue that never opened.
  ASSERT_TRUE(caller.wait_for("Name: "));
  caller.send_line("Newcomer");
  ASSERT_TRUE(caller.wait_for("Create it (Y/N)? "));
}

// A new account's caller, logged in and at the probe door's first line.
std::unique_ptr<TelnetTestClient> caller_at_probe(Served& served) {
  // EXPECT is used because ASSERT needs a function that returns void. The final take() empties the
  // buffer, so a test's first transcript starts after "probe ready". The returned client holds the
  // call open: letting go of it hangs up.
  EXPECT_EQ(served.add_user("Ann Example").exit_code, 0);
  auto caller = std::make_unique<TelnetTestClient>(served.port);
  log_in(*caller, "Ann Example");
  EXPECT_TRUE(caller->wait_for("probe ready")) << caller->pending();
  caller->take();
  return caller;
}

TEST(Serve, TheDoorSeesTheCallersNameFlagsAndWindowAlsoWhenItChanges) {
  Served served({"--nodes", "2"});
  ASSERT_EQ(served.add_user("Sue Sysop", true).exit_code, 0);
  TelnetTestClient caller(served.port, {.terminal_type = "xterm", .columns = 100, .rows = 30});
  ASSERT_TRUE(caller.wait_for("Name: "));
  EXPECT_EQ(caller.take(), "\r\nVindel BBS.\r\n\r\nName: ");
  // Typed in lower case on purpose: the account is found regardless of case, and the door is later
  // told the stored spelling, "Sue Sysop".
  caller.send_line("sue sysop");
  ASSERT_TRUE(caller.wait_for("Password: "));
  caller.send_line(kPassword, "\r\0");  // CR NUL is an Enter too
  ASSERT_TRUE(caller.wait_for("Use ANSI colour (Y/N) [Y]? "));
  EXPECT_EQ(caller.take(), "sue sysop\r\nPassword: *********\r\nUse ANSI colour (Y/N) [Y]? ");
  // The empty line takes the default Y, which the door reports below as ansi=1.
  caller.send_line("");
  ASSERT_TRUE(caller.wait_for("[U]? "));
  caller.take();
  caller.send_line("c");
  ASSERT_TRUE(caller.wait_for("probe ready"));
  // The door's first CR pairs with the line end before it.
  EXPECT_EQ(caller.take(), "c\r\nYou are on node 1.\r\nprobe ready");

  caller.send_line("hello", "\r");  // a bare CR
  // The bar ends each answer of the probe door, so once it has arrived the whole answer is in the
  // buffer and take() cannot cut it short.
  ASSERT_TRUE(caller.wait_for("|"));
  EXPECT_EQ(caller.take(), "hello\r\nname=Sue Sysop ansi=1 width=100 sysop=1 line=hello|");

  // The new size goes out before the line on the same connection, so the host meets it first. The
  // answer to that line must then show width=132 in place of 100.
  caller.send_window(132, 50);
  caller.send_line("again", "\n");  // a bare LF
  ASSERT_TRUE(caller.wait_for("|"));
  EXPECT_EQ(caller.take(), "again\r\nname=Sue Sysop ansi=1 width=132 sysop=1 line=again|");

  caller.send_line("quit");
  ASSERT_TRUE(caller.wait_closed());
  EXPECT_EQ(caller.take(), "quit\r\n\r\nGoodbye, Sue Sysop. Thanks for calling.\r\n");
  // This wait has to come before the log is copied, since the searches below look at that one copy
  // and would miss anything logged later.
  EXPECT_TRUE(served.host->wait_for_log("node 1 is free"));
  const std::string log = served.host->log();
  EXPECT_NE(log.find(": Sue Sysop logged in"), std::string::npos) << log;
  EXPECT_NE(log.find("node 1: Sue Sysop from 127.0.0.1:"), std::string::npos) << log;
  EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
  EXPECT_EQ(served.dir.read_file("users.db").find(kPassword), std::string::npos);
  // The login is the account's last call.
  auto list = run_process({build_bin("vindel-host"), "user", "list", "--users", served.users()}, "");
  // "never" stands in the listing for an account that has not logged in, as the UserCommand test
  // below shows, so its absence here means the login was recorded.
  EXPECT_EQ(list.output.find("\tlast call never"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find(" UTC\theld until -\n"), std::string::npos) << list.output;
}

// The host's own questions take one key, echoed with a line end, and Enter
// alone still takes the default; --line-mode waits for Enter.
TEST(Serve, TheHostsQuestionsTakeOneKeyUnlessInLineMode) {
  {
    Served served({});
    TelnetTestClient caller(served.port);
    ASSERT_NO_FATAL_FAILURE(give_a_new_name(caller));
    caller.take();
    // send_raw adds no line end, so the CR LF after the "y" in the expected text can only come
    // from the host.
    caller.send_raw("y");
    ASSERT_TRUE(caller.wait_for("characters): ")) << caller.pending();
    EXPECT_EQ(caller.take(), "y\r\nChoose a password (6 or more characters): ");
    caller.send_line("brand-new");
    ASSERT_TRUE(caller.wait_for("Type it again: "));
    caller.send_line("brand-new");
    ASSERT_TRUE(caller.wait_for("Use ANSI colour (Y/N) [Y]? ", 60000)) << caller.pending();
    caller.take();
    caller.send_raw("x");  // no answer: asked again
    ASSERT_TRUE(caller.wait_for("[Y]? ")) << caller.pending();
    // A key that is no answer is still echoed with a line end, and the whole question is then
    // asked again, not just its last part.
    EXPECT_EQ(caller.take(), "x\r\nUse ANSI colour (Y/N) [Y]? ");
    caller.send_raw("n");
    ASSERT_TRUE(caller.wait_for("[C]? ")) << caller.pending();
    EXPECT_EQ(caller.take(), "n\r\nCharacter set: C = CP437 (BBS terminals), U = UTF-8 (C/U) [C]? ");
    caller.send_raw("\r");  // Enter alone: the default
    ASSERT_TRUE(caller.wait_for("probe ready")) << caller.pending();
    EXPECT_EQ(caller.take(), "\r\nYou are on node 1.\r\nprobe ready");
    caller.send_line("hello");
    ASSERT_TRUE(caller.wait_for("|"));
    EXPECT_NE(caller.take().find("ansi=0"), std::string::npos);
  }
  Served served({"--line-mode"});
  ASSERT_EQ(served.add_user("Ann Example").exit_code, 0);
  TelnetTestClient caller(served.port);
  ASSERT_TRUE(caller.wait_for("Name: "));
  caller.send_line("Ann Example");
  ASSERT_TRUE(caller.wait_for("Password: "));
  caller.send_line(kPassword);
  ASSERT_TRUE(caller.wait_for("Use ANSI colour (Y/N) [Y]? ", 60000)) << caller.pending();
  caller.take();
  caller.send_raw("n");
  // This wait is expected to run out. The take() after it shows that the echoed key was all that
  // came, and the Enter sent next completes the same answer.
  EXPECT_FALSE(caller.wait_for("Character set", 700)) << "a key alone answered in line mode";
  EXPECT_EQ(caller.take(), "n");
  caller.send_raw("\r\n");
  ASSERT_TRUE(caller.wait_for("[C]? ")) << caller.pending();
  // Starts with the line end alone, because the echoed "n" was taken before Enter was sent.
  EXPECT_EQ(caller.take(), "\r\nCharacter set: C = CP437 (BBS terminals), U = UTF-8 (C/U) [C]? ");
}

TEST(Serve, ADoorThatCannotStartIsLoggedAsAnError) {
  Served served({}, {"no-such-door"});
  ASSERT_EQ(served.add_user("Ann Example").exit_code, 0);
  TelnetTestClient caller(served.port);
  log_in(caller, "Ann Example");
  ASSERT_TRUE(caller.wait_closed()) << caller.pending();
  EXPECT_TRUE(caller.take().ends_with("Sorry, the door could not be started. Please tell the sysop.\r\n"));
  ASSERT_TRUE(served.host->wait_for_log("no-such-door")) << served.host->log();
  const std::string log = served.host->log();
  // Finds the start of the log line that names the door: rfind gives the newline before it and the
  // 1 steps past it. If the name is on the very first line, rfind gives npos and adding 1 wraps to
  // 0, the start of the log.
  const size_t line_start = log.rfind('\n', log.find("no-such-door")) + 1;
  // Only the part of the line before the door's name is searched, so the error mark and the node
  // must belong to this very message and not to another line.
  EXPECT_NE(log.substr(line_start, log.find("no-such-door") - line_start).find(" error: node 1: "), std::string::npos)
      << log;
}

TEST(Serve, LinesTypedFasterThanTheDoorReadsWaitTheirTurn) {
  Served served({});
  auto caller = caller_at_probe(served);
  // More lines in one read than the door's input channel holds.
  std::string typed;
  std::string expected;
  // Builds the input and the answers side by side: number 7 adds "7\r\n" to what is typed and
  // "line=7|" to what is expected.
  for (int i = 0; i < 150; ++i) {
    typed += std::to_string(i) + "\r\n";
    expected += "line=" + std::to_string(i) + "|";
  }
  caller->send_raw(typed);
  // Answers come in the order of the lines, so the last one arriving means that the others have
  // had their turn.
  ASSERT_TRUE(caller->wait_for("line=149|")) << caller->pending();
  std::string answers;
  const std::string shown = caller->take();
  // Keeps just the line fields and drops the echoes and the other fields around them: an answer
  // ending in "sysop=0 line=7|" adds "line=7|". Comparing the joined text shows a lost, doubled or
  // swapped line alike.
  for (size_t at = shown.find("line="); at != std::string::npos; at = shown.find("line=", at + 1)) {
    answers += shown.substr(at, shown.find('|', at) - at + 1);
  }
  EXPECT_EQ(answers, expected);
}

TEST(Serve, ANewCallerRegistersUnlessTheSysopTurnedThatOff) {
  {
    Served served({});
    TelnetTestClient caller(served.port);
    ASSERT_NO_FATAL_FAILURE(give_a_new_name(caller));
    caller.send_line("y");
    ASSERT_TRUE(caller.wait_for("characters): "));
    caller.send_line("brand-new");
    ASSERT_TRUE(caller.wait_for("Type it again: "));
    caller.send_line("brand-new");
    ASSERT_TRUE(caller.wait_for("Use ANSI colour")) << caller.pending();
    // Hangs up at the colour question, before the login is complete. The listing below must still
    // show the account, so it has to be stored as soon as the password has been repeated.
    caller.hang_up();
    EXPECT_TRUE(served.host->wait_for_log("the call ended in the login"));
    auto list = run_process({build_bin("vindel-host"), "user", "list", "--users", served.users()}, "");
    EXPECT_EQ(list.output.rfind("Newcomer\tcaller\tcreated ", 0), 0u) << list.output;
    EXPECT_EQ(list.output.find("brand-new"), std::string::npos);
  }
  // Closed: an unknown name is answered as a wrong password is, byte for
  // byte, and nobody learns which names have accounts.
  Served closed({"--no-register"});
  ASSERT_EQ(closed.add_user("Ann Example").exit_code, 0);
  TelnetTestClient caller(closed.port);
  ASSERT_TRUE(caller.wait_for("Name: "));
  std::string answers[2];
  // The first round gives a name without an account, the second an existing name with a wrong
  // password. Each round clears the buffer at the name prompt, so the two answers start at the
  // echo and may differ in the echoed name only.
  for (int i = 0; i < 2; ++i) {
    caller.take();
    caller.send_line(i == 0 ? "Newcomer" : "Ann Example");
    ASSERT_TRUE(caller.wait_for("Password: ")) << caller.pending();
    caller.send_line("not-it-1");
    ASSERT_TRUE(caller.wait_for("Name: ")) << caller.pending();
    answers[i] = caller.take();
  }
  EXPECT_EQ(answers[0], "Newcomer\r\nPassword: ********\r\nWrong password.\r\nName: ");
  EXPECT_EQ(answers[1], "Ann Example\r\nPassword: ********\r\nWrong password.\r\nName: ");
}

TEST(Serve, AWrongPasswordIsRefusedAfterADelay) {
  Served served({});
  ASSERT_EQ(served.add_user("Ann Example").exit_code, 0);
  TelnetTestClient caller(served.port);
  ASSERT_TRUE(caller.wait_for("Name: "));
  caller.send_line("Ann Example");
  ASSERT_TRUE(caller.wait_for("Password: "));
  caller.take();
  // The clock starts before the password is sent, so the measured time includes the trip to the
  // host and back and cannot come out shorter than the host's own delay.
  auto start = std::chrono::steady_clock::now();
  caller.send_line("wrong-guess");
  ASSERT_TRUE(caller.wait_for("Wrong password.\r\nName: "));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(caller.take(), "***********\r\nWrong password.\r\nName: ");
  EXPECT_TRUE(served.host->wait_for_log("wrong password for Ann Example (1 on this call)"));
  // The refused word is kept out of the log just as the right one is, since a wrong guess is often
  // a near miss of a real password.
  EXPECT_EQ(served.host->log().find("wrong-guess"), std::string::npos);

  // The name prompt was taken together with the refusal above, so waiting for another one would
  // run out of time.
  log_in(caller, "Ann Example", /*wait_for_name=*/false);  // the right one still works
  EXPECT_TRUE(caller.wait_for("probe ready"));
}

TEST(Serve, ACallerWhoLogsInWhileEveryNodeIsBusyIsToldSoThen) {
  Served served({"--nodes", "1"});
  ASSERT_EQ(served.add_user("Bob Builder").exit_code, 0);
  // This client must stay in a variable: it occupies the only node while the second caller logs
  // in.
  auto first = caller_at_probe(served);
  TelnetTestClient second(served.port);
  ASSERT_TRUE(second.wait_for("Name: "));  // logging in takes no node
  log_in(second, "Bob Builder");
  EXPECT_TRUE(second.wait_closed());
  const std::string shown = second.take();
  EXPECT_TRUE(shown.ends_with("(C/U) [C]? \r\n\r\nAll nodes are busy. Please call again later.\r\n")) << shown;
  EXPECT_TRUE(served.host->wait_for_log("Bob Builder logged in, but every node is busy"));
}

TEST(Serve, AHangUpStopsTheDoorAndFreesTheNode) {
  Served served({"--nodes", "1"});
  // The returned client is not kept, so it is destroyed at the end of this statement, which closes
  // the connection. The account it added remains, and the next caller logs in on it.
  caller_at_probe(served);  // and hangs up
  EXPECT_TRUE(served.host->wait_for_log("node 1: the door ended"));
  EXPECT_TRUE(served.host->wait_for_log("node 1 is free"));
  TelnetTestClient next(served.port);
  log_in(next, "Ann Example");
  // With a single node, being given node 1 shows that it really was released and can be used
  // again.
  EXPECT_TRUE(next.wait_for("You are on node 1.\r\n")) << next.pending();
}

TEST(Serve, WhatADoorSaysReachesTheCallerAlsoWhenTheDoorThenWaitsForNothing) {
  // The host holds a door's texts until the door waits for something; this
  // one never does after its last text.
  Served served({"--nodes", "1"});
  auto caller = caller_at_probe(served);
  caller->send_line("hold");
  EXPECT_TRUE(caller->wait_for("holding")) << caller->pending();
  EXPECT_EQ(caller->take(), "hold\r\nholding");
}

TEST(Serve, ADoorThatIgnoresTheStopMessageIsKilled) {
  Served served({"--nodes", "1"});
  {
    auto caller = caller_at_probe(served);
    caller->send_line("hold");
    // Waits until the host has echoed the whole line before the block ends and the client hangs
    // up. Otherwise the hang-up could overtake the command, and the door would still be listening
    // and obey the stop message.
    ASSERT_TRUE(caller->wait_for("hold\r\n"));
  }
  EXPECT_TRUE(served.host->wait_for_log("did not end after the stop message: killing it"));
  EXPECT_TRUE(served.host->wait_for_log("node 1 is free"));
}

TEST(Serve, AnIdleCallerIsWarnedThenHungUp) {
  Served served({"--idle", "2"});
  auto caller = caller_at_probe(served);
  ASSERT_TRUE(caller->wait_closed());
  // The "probe ready" in the middle is not left over from the start, because caller_at_probe has
  // taken that one. The door's line is shown again after the warning.
  EXPECT_EQ(caller->take(),
            "\r\nAre you still there? Without a key the call ends in 2 seconds.\r\nprobe ready"
            "\r\nNo key for too long. Goodbye.\r\n");
  EXPECT_TRUE(served.host->wait_for_log("node 1: the door ended"));
}

TEST(Serve, SigtermStopsEveryDoorAndEnds) {
  Served served({});
  auto caller = caller_at_probe(served);
  // Expects exit code 0, so the host has to handle the signal and end by itself. The door's end is
  // looked up in the log only after this call.
  EXPECT_EQ(served.host->stop(SIGTERM), 0);
  EXPECT_TRUE(caller->wait_closed());
  EXPECT_EQ(caller->take(), "\r\nThe host is going down. Goodbye.\r\n");
  EXPECT_NE(served.host->log().find("node 1: the door ended"), std::string::npos) << served.host->log();
}

TEST(Serve, TwoCallersPlayTheRealDoorAtTheSameTime) {
  // The door's game data has a directory of its own, apart from the one in which Served keeps the
  // accounts.
  TempDataDir data;
  data.write_basics();
  Served served({"--nodes", "2"}, {build_bin("talvo"), data.prefix()});
  ASSERT_EQ(served.add_user("Ann Example").exit_code, 0);
  ASSERT_EQ(served.add_user("Bob Builder").exit_code, 0);
  TelnetTestClient ann(served.port);
  TelnetTestClient bob(served.port);
  log_in(ann, "Ann Example");
  log_in(bob, "Bob Builder");
  // Both are in the door before either plays.
  ASSERT_TRUE(served.host->wait_for_log("Ann Example is in the door"));
  ASSERT_TRUE(served.host->wait_for_log("Bob Builder is in the door"));
  testing_support::VisitOutcome ann_visit;
  // One visit runs on a second thread and the other on this one, so that they overlap. ann_visit
  // is written through a reference and may be read only after the join. Put no ASSERT between here
  // and the join: returning early would destroy a running std::thread, which ends the whole test
  // program.
  std::thread ann_thread([&] { ann_visit = testing_support::drive_visit(ann); });
  testing_support::VisitOutcome bob_visit = testing_support::drive_visit(bob);
  ann_thread.join();
  for (const auto* visit : {&ann_visit, &bob_visit}) {
    EXPECT_EQ(visit->failure, "");
    EXPECT_TRUE(visit->played_hand);
    EXPECT_TRUE(visit->left);
  }
  EXPECT_TRUE(ann.wait_for("Goodbye, Ann Example. Thanks for calling.\r\n")) << ann.pending();
  EXPECT_TRUE(bob.wait_for("Goodbye, Bob Builder. Thanks for calling.\r\n")) << bob.pending();
  EXPECT_TRUE(ann.wait_closed());
  EXPECT_TRUE(bob.wait_closed());
  // Both records are in the standings.
  std::vector<std::string> names;
  // Collects names without looking at their order, since which caller stands higher depends on the
  // hands that were dealt.
  for (const auto& record : data.read_players()) names.emplace_back(record.name);
  EXPECT_NE(std::find(names.begin(), names.end(), "Ann Example"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Bob Builder"), names.end());
}

TEST(Serve, AHangUpDuringPlayStoresNothing) {
  TempDataDir data;
  data.write_basics();
  Served served({"--nodes", "1"}, {build_bin("talvo"), data.prefix()});
  ASSERT_EQ(served.add_user("Ann Example").exit_code, 0);
  {
    TelnetTestClient ann(served.port);
    log_in(ann, "Ann Example");
    // The visit stops at a bet prompt, in the middle of play. `left` has to be false: a visit that
    // reached the exit would have ended normally and proved nothing about a hang-up.
    auto visit = testing_support::drive_visit(ann, /*stop_at_bet=*/true);
    EXPECT_EQ(visit.failure, "");
    EXPECT_FALSE(visit.left) << "no bet prompt came";
  }
  // The player file is read only after the door has ended, so a record written late, during its
  // shutdown, would be caught as well.
  EXPECT_TRUE(served.host->wait_for_log("node 1: the door ended"));
  EXPECT_TRUE(served.host->wait_for_log("node 1 is free"));
  // A missing file passes too: with no visit finished, there may never have been a reason to
  // create it.
  if (data.exists("player.dat")) {
    for (const auto& record : data.read_players()) EXPECT_NE(std::string(record.name), "Ann Example");
  }
}

TEST(Serve, ARealTelnetClientLogsInAndLeaves) {
  if (access("/usr/bin/expect", X_OK) != 0 || access("/usr/bin/telnet", X_OK) != 0) {
    GTEST_SKIP() << "expect and telnet are not installed (scripts/setup installs them)";
  }
  Served served({});
  ASSERT_EQ(served.add_user("Ann Example").exit_code, 0);
  const std::string script = served.dir.file_path("call.exp");
  // The stream is a temporary, so the script is written out and closed at the end of this
  // statement, before expect reads it. Each step that times out exits with its own code from 2 to
  // 8, so the exit code tells which prompt did not come: 4, for example, is the colour question.
  std::ofstream(script) << "set timeout 10\n"
                           "spawn telnet 127.0.0.1 " << served.port << "\n"
                           "expect \"Name: \" { send \"Ann Example\\r\" } timeout { exit 2 }\n"
                           "expect \"Password: \" { send \"" << kPassword << "\\r\" } timeout { exit 3 }\n"
                           "expect \"(Y/N)\" { send \"n\\r\" } timeout { exit 4 }\n"
                           "expect \"(C/U)\" { send \"\\r\" } timeout { exit 5 }\n"
                           "expect \"probe ready\" { send \"hi there\\r\" } timeout { exit 6 }\n"
                           "expect \"line=hi there|\" { send \"quit\\r\" } timeout { exit 7 }\n"
                           "expect \"Goodbye, Ann Example.\" { } timeout { exit 8 }\n"
                           "expect eof\n"
                           "exit 0\n";
  auto result = run_process({"/usr/bin/expect", script}, "", {{"TERM", "xterm"}});
  EXPECT_EQ(result.exit_code, 0) << result.output << result.error;
  EXPECT_NE(result.output.find("name=Ann Example ansi=0"), std::string::npos) << result.output;
  // The output holds what telnet displayed during the call, so this covers the host's echo of the
  // password as a real client shows it.
  EXPECT_EQ(result.output.find(kPassword), std::string::npos) << result.output;
}

TEST(UserCommand, AsksForThePasswordTwiceOnATerminalWithoutShowingIt) {
  TempDataDir dir;
  HostProcess add({build_bin("vindel-host"), "user", "add", "Ann Example", "--users", dir.file_path("users.db")},
                  {.terminal = true, .inherit_fds = {}, .stdin_text = ""});
  // The prompts go to standard error; the terminal shows only the line ends.
  ASSERT_TRUE(add.wait_for_log("Password for Ann Example: "));
  // Typed only after its prompt has been seen, and ended with a CR, which is what the Enter key
  // sends on a terminal.
  add.type("hidden-word\r");
  ASSERT_TRUE(add.wait_for_log("Again: "));
  add.type("hidden-word\r");
  EXPECT_EQ(add.wait(), 0) << add.log();
  // Waits for a text that never comes, just to give late terminal output time to arrive. Without
  // the pause, the check that the password is absent could pass by looking too early.
  add.wait_for_terminal("\x01never\x01", 200);
  EXPECT_EQ(add.terminal_output().find("hidden-word"), std::string::npos) << add.terminal_output();
  // The log is read on a thread of its own, which may lag the exit.
  EXPECT_TRUE(add.wait_for_log("added account Ann Example")) << add.log();
  EXPECT_EQ(add.log().find("hidden-word"), std::string::npos) << add.log();
}

TEST(UserCommand, AddsListsAndRefusesATakenName) {
  TempDataDir dir;
  const std::string users = dir.file_path("users.db");
  auto add = [&](const std::string& name, const std::string& input, bool sysop = false) {
    std::vector<std::string> argv = {build_bin("vindel-host"), "user", "add", name, "--users", users};
    if (sysop) argv.push_back("--sysop");
    return run_process(argv, input);
  };
  EXPECT_EQ(add("Sue Sysop", "long-enough\n", true).exit_code, 0);
  // The same name in capitals, so the check for a taken name has to ignore case.
  auto taken = add("SUE SYSOP", "long-enough\n");
  EXPECT_EQ(taken.exit_code, 1);
  EXPECT_NE(taken.error.find("exists already"), std::string::npos) << taken.error;
  // Five characters, one short of the minimum of 6, so this tests the limit from just below.
  auto short_one = add("Ann", "short\n");
  EXPECT_EQ(short_one.exit_code, 1);
  EXPECT_NE(short_one.error.find("at least 6 characters"), std::string::npos) << short_one.error;
  EXPECT_EQ(add("Ann", "").exit_code, 1);  // no password at all
  // A name of 32 characters is refused although its password would do.
  EXPECT_EQ(add(std::string(32, 'x'), "long-enough\n").exit_code, 1);

  auto list = run_process({build_bin("vindel-host"), "user", "list", "--users", users}, "");
  EXPECT_EQ(list.exit_code, 0) << list.error;
  EXPECT_EQ(list.output.rfind("Sue Sysop\tsysop\tcreated ", 0), 0u) << list.output;
  EXPECT_NE(list.output.find("\tlast call never\theld until -\n"), std::string::npos) << list.output;
  // One line end means one account: none of the four refused calls left anything behind in the
  // file.
  EXPECT_EQ(std::count(list.output.begin(), list.output.end(), '\n'), 1);
  // Encoded argon2 hashes carry this word, so finding it would mean that the listing gives away
  // stored password hashes.
  EXPECT_EQ(list.output.find("argon2"), std::string::npos);
}

}  // namespace

namespace {

TEST(Serve, TheSysopPasswordOfTheResetIsShownMaskedAndNeverLogged) {
  TempDataDir data;
  // Sets the reset password in the door's data. The test never types it, only a wrong word.
  data.write_basics("Reset-Word");
  Served served({"--nodes", "1"}, {build_bin("talvo"), data.prefix()});
  ASSERT_EQ(served.add_user("Sue Sysop", /*sysop=*/true).exit_code, 0);
  TelnetTestClient sue(served.port);
  log_in(sue, "Sue Sysop");
  // Through the opening's press-ENTER prompts to the menu.
  const auto at_menu = [&] { return sue.pending().find("<E>xit   > ") != std::string::npos; };
  const auto at_enter = [&] { return sue.pending().find("Press [ENTER] to Continue...") != std::string::npos; };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Each pass answers a prompt or waits a little for more text. The loop ends at the menu, when
  // the connection has closed with nothing more to read, or after 20 seconds. The ASSERT after it
  // tells these cases apart, since only the first leaves the menu prompt in the buffer.
  while (!at_menu() && std::chrono::steady_clock::now() < deadline) {
    if (at_enter()) {
      // The buffer has to be emptied before Enter is sent. Otherwise the next pass would find the
      // same prompt again and answer it twice, and the spare Enter would reach a later prompt.
      sue.take();
      sue.send_line("");
    } else if (!sue.read_more(100) && sue.closed()) {
      break;
    }
  }
  ASSERT_TRUE(sue.wait_for("<E>xit   > ")) << sue.pending();
  sue.take();
  sue.send_line("Z");
  ASSERT_TRUE(sue.wait_for("Enter password > ")) << sue.pending();
  sue.take();
  sue.send_line("nope-nope");
  ASSERT_TRUE(sue.wait_for("Incorrect!  Access Denied!!!")) << sue.pending();
  // The password prompt was taken before typing, so the pending text starts with the echo: nine
  // asterisks for the nine characters of the wrong word.
  EXPECT_EQ(sue.pending().rfind("*********\r\n", 0), 0u) << sue.pending();  // masked, then Enter
  ASSERT_TRUE(sue.wait_for("<E>xit   > ")) << sue.pending();
  sue.take();
  sue.send_line("E");  // the next line is echoed again
  ASSERT_TRUE(sue.wait_for("E\r\n")) << sue.pending();
  EXPECT_TRUE(sue.wait_closed());
  EXPECT_EQ(served.host->log().find("nope-nope"), std::string::npos) << served.host->log();
}

}  // namespace
