// Linked boards' callers through the real `vindel-host serve`: by rlogin
// (the tests' own client, and the system's rlogin client) and by a token at
// telnet's Name:, into the probe door and the real door.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/boards/boards_host.h"
#include "tests/boards/rlogin_test_client.h"
#include "tests/telnet/telnet_test_client.h"

namespace {

using testing_support::BoardsHost;
using testing_support::build_bin;
using testing_support::HostProcess;
using testing_support::RloginTestClient;
using testing_support::TelnetTestClient;
using testing_support::TempDataDir;

// The caller reads the same line whatever was wrong with the token; the reason goes to the host's
// log alone.
constexpr const char* kRefused = "Sorry, the board's hand-over was refused.\r\n";

// Past the terminal questions (plain, CP437 unless told) to the door.
std::string answer_terminal_questions(testing_support::CallerIo& caller, const std::string& ansi = "n",
                                      const std::string& charset = "c") {
  // Up to 100 reads of at most 100 ms each, so about ten seconds of silence before it gives up.
  // The text is looked for once more after the loop, since the last read may have brought it.
  auto wait_for = [&](const std::string& text) {
    for (int i = 0; i < 100 && caller.shown().find(text) == std::string::npos; ++i) {
      if (!caller.read_more(100)) break;
    }
    return caller.shown().find(text) != std::string::npos;
  };
  // The wait stops at the '[' because the default letter after it depends on the caller's
  // terminal. A failure is returned as text, and an empty string means that both questions were
  // answered.
  if (!wait_for("Use ANSI colour (Y/N) [")) return "no ANSI question; shown: " + caller.shown();
  caller.send_line(ansi);
  if (!wait_for("(C/U) [")) return "no charset question; shown: " + caller.shown();
  caller.send_line(charset);
  return "";
}

// A caller of `tag` named `name`, at the probe door's first line.
std::unique_ptr<RloginTestClient> rlogin_at_probe(BoardsHost& served, const std::string& tag, const std::string& name,
                                                  RloginTestClient::Options options = {}) {
  // The caller holds its node as long as the returned pointer lives. A test that drops the result
  // only checks that the caller gets in, through the EXPECTs here.
  auto caller = std::make_unique<RloginTestClient>(served.rlogin_port, name, served.token(tag, name), options);
  // The host's first byte is the answer: 0 takes the caller in, 1 refuses and a line of text
  // follows.
  EXPECT_EQ(caller->wait_answer(), 0) << caller->pending() << served.host->log();
  EXPECT_EQ(answer_terminal_questions(*caller), "");
  EXPECT_TRUE(caller->wait_for("probe ready")) << caller->pending();
  caller->take();
  return caller;
}

TEST(Boards, CallersOfTwoBoardsWithOneNamePlayAsTwoPlayersOnOneTopTen) {
  TempDataDir data;
  data.write_basics();
  // The real door runs here in place of the probe, since the test reads the player records and the
  // top ten that it writes.
  BoardsHost served({}, {build_bin("talvo"), data.prefix()});
  served.add_board("HUB");
  served.add_board("NET");
  // Both callers are plain "Ann" to their boards, so the tag is all that can keep their records
  // apart.
  for (const std::string tag : {"HUB", "NET"}) {
    RloginTestClient caller(served.rlogin_port, "Ann", served.token(tag, "Ann"));
    ASSERT_EQ(caller.wait_answer(), 0) << served.host->log();
    ASSERT_EQ(answer_terminal_questions(caller), "");
    testing_support::VisitOutcome visit = testing_support::drive_visit(caller);
    EXPECT_EQ(visit.failure, "") << tag;
    EXPECT_TRUE(visit.played_hand) << tag;
    EXPECT_TRUE(caller.wait_for("Goodbye, Ann@" + tag + ". Thanks for calling.")) << caller.pending();
    EXPECT_TRUE(caller.wait_closed());
    EXPECT_TRUE(served.host->wait_for_log("board " + tag + " hands over Ann@" + tag + " from 127.0.0.1"));
    testing_support::wait_for_a_new_draw();
  }
  std::vector<std::string> names;
  for (const auto& record : data.read_players()) names.emplace_back(record.name);
  EXPECT_NE(std::find(names.begin(), names.end(), "Ann@HUB"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Ann@NET"), names.end());
  const std::string top_ten = data.read_file("topten.lst");
  EXPECT_NE(top_ten.find("Ann@HUB"), std::string::npos) << top_ten;
  EXPECT_NE(top_ten.find("Ann@NET"), std::string::npos) << top_ten;
}

TEST(Boards, EveryBadHandOverIsRefusedInOneLineAndCountsAgainstTheAddress) {
  // Seven refusals hold the address: each case below must count.
  BoardsHost served({"--hold-after", "7"});
  served.add_board("HUB");
  // The string is kept because the replay case must send the very same token again.
  const std::string used = served.token("HUB", "Ann");
  {
    RloginTestClient first(served.rlogin_port, "Ann", used, {.from = "127.0.0.9"});
    ASSERT_EQ(first.wait_answer(), 0);  // `used` is spent now
  }
  struct Case {
    const char* what;
    std::string handshake;
    const char* line;
    const char* logged;
  };
  // The NULs are added as characters: a "\0" literal would count as an empty string and add
  // nothing.
  auto handshake = [](const std::string& client, const std::string& server) {
    return std::string(1, '\0') + client + '\0' + server + '\0' + "ansi/9600" + '\0';
  };
  // Signed with HUB's key because NOPE was never added: served.token() would throw on a tag
  // without a key. The tag is looked up first, so the log speaks of the tag and not of the HMAC.
  const std::string nope = host::make_board_token(served.key("HUB"), "NOPE", std::time(nullptr), "Ann");
  // The first case sends Bob's token with Ann as the client user, so the HMAC is made over another
  // name. The two times lie five minutes off, one each way. The last case sends no token at all
  // and still counts as a refusal.
  const Case cases[] = {
      {"a wrong HMAC", handshake("Ann", served.token("HUB", "Bob")), kRefused, "a wrong HMAC for HUB"},
      {"an old time", handshake("Ann", served.token("HUB", "Ann", -300)), kRefused, "seconds old"},
      {"a future time", handshake("Ann", served.token("HUB", "Ann", 300)), kRefused, "ahead of the host's clock"},
      {"a replay", handshake("Ann", used), kRefused, "a token of HUB used before"},
      {"an unknown tag", handshake("Ann", nope), kRefused, "no board is tagged NOPE"},
      {"a malformed token", handshake("Ann", "HUB:12345"), kRefused, "not a well-formed token"},
      {"no rlogin handshake", "GET / HTTP/1.0\r\n\r\n", "Sorry, that was no rlogin handshake.\r\n",
       "no rlogin handshake: the first string is not empty"},
  };
  for (const Case& each : cases) {
    // This constructor sends the bytes as they are, which lets a case send something that is no
    // handshake.
    RloginTestClient caller(served.rlogin_port, RloginTestClient::Options{.from = "127.0.0.5"}, each.handshake);
    EXPECT_EQ(caller.wait_answer(), 1) << each.what;
    EXPECT_TRUE(caller.wait_closed()) << each.what;
    // The whole text is compared, so a hint at the reason after the common line would fail the
    // test. The client has taken the answer byte off already.
    EXPECT_EQ(caller.pending(), each.line) << each.what;
    // The log is written by another process and may come a little after the answer, hence the
    // wait.
    EXPECT_TRUE(served.host->wait_for_log(each.logged)) << each.what << "\n" << served.host->log();
  }
  // The address is held now, also for a good token; another address is not.
  RloginTestClient held(served.rlogin_port, "Ann", served.token("HUB", "Ann"), {.from = "127.0.0.5"});
  EXPECT_EQ(held.wait_answer(), 1);
  EXPECT_TRUE(held.wait_for("Too many failed logins came from your address")) << held.pending();
  EXPECT_TRUE(served.host->wait_for_log("logins from 127.0.0.5 are held"));
  rlogin_at_probe(served, "HUB", "Bob", {.from = "127.0.0.6"});
}

TEST(Boards, AnRloginCallHoldsItsPlaceInTheLoginPoolFromItsConnect) {
  BoardsHost served({"--per-address", "2"});
  served.add_board("HUB");
  // Two connections that have sent nothing yet hold the address's places.
  const RloginTestClient::Options from_seven{.from = "127.0.0.7"};
  // An empty handshake connects and sends nothing. Both clients live to the end of the test and
  // keep their places until then.
  RloginTestClient silent_one(served.rlogin_port, from_seven, "");
  RloginTestClient silent_two(served.rlogin_port, from_seven, "");
  // The token is good, so the refusal can only come from the number of calls. Were a place taken
  // only after the handshake, the silent connections would not count and this caller would get in.
  RloginTestClient third(served.rlogin_port, "Ann", served.token("HUB", "Ann"), from_seven);
  EXPECT_EQ(third.wait_answer(), 1);
  EXPECT_TRUE(third.wait_closed());
  EXPECT_EQ(third.pending(), "Too many calls from your address at once. Please call again later.\r\n");
  rlogin_at_probe(served, "HUB", "Bob", {.from = "127.0.0.8"});
}

TEST(Boards, ABoardsCallersTakeNoMoreNodesThanItMayAndBoardListCountsThem) {
  // Three nodes leave room for everyone here, so the limit of one node for each board is what
  // turns Bob of HUB away.
  BoardsHost served({"--nodes", "3", "--board-nodes", "1"});
  served.add_board("HUB");
  served.add_board("NET");
  auto first = rlogin_at_probe(served, "HUB", "Ann");
  RloginTestClient second(served.rlogin_port, "Bob", served.token("HUB", "Bob"));
  // The gate accepts this caller with 0, since the token is good. The board's limit is checked
  // later, after the terminal questions, and so is told in plain text.
  ASSERT_EQ(second.wait_answer(), 0);
  ASSERT_EQ(answer_terminal_questions(second), "");
  EXPECT_TRUE(second.wait_for("Your board's callers have all the nodes they may take here.")) << second.pending();
  EXPECT_TRUE(second.wait_closed());
  EXPECT_TRUE(served.host->wait_for_log("the callers of board HUB are on 1 nodes already"));
  // NET has a count of its own: its Bob gets a node while HUB is full. He must stay connected for
  // the list below to count him.
  auto other = rlogin_at_probe(served, "NET", "Bob");
  testing_support::ProcessResult list = served.board({"list", "--control", served.control()});
  ASSERT_EQ(list.exit_code, 0) << list.error;
  std::istringstream lines(list.output);
  std::string header, hub, net;
  std::getline(lines, header);
  std::getline(lines, hub);
  std::getline(lines, net);
  // The line is cut at the first "20", where the year of a date begins, so the test does not
  // depend on the day. What stays is the tag, the name and the one node in use.
  EXPECT_EQ(hub.substr(0, hub.find("20")), "HUB  HUB BBS  1    ") << list.output;
  EXPECT_EQ(net.substr(0, net.find("20")), "NET  NET BBS  1    ") << list.output;
}

TEST(Boards, TheTerminalAndWindowOfAnRloginCallerReachTheDoorAndItsChangesToo) {
  BoardsHost served;
  served.add_board("HUB");
  RloginTestClient caller(served.rlogin_port, "Ann", served.token("HUB", "Ann"),
                          {.terminal = "xterm/38400", .rows = 30, .columns = 100});
  ASSERT_EQ(caller.wait_answer(), 0);
  // The terminal's type sets the dialog's defaults: ANSI, UTF-8.
  ASSERT_TRUE(caller.wait_for("Use ANSI colour (Y/N) [Y]? ")) << caller.pending();
  // The host has asked for the window by now, and the client has answered with 30 rows and 100
  // columns; the door's width=100 below comes from that.
  EXPECT_TRUE(caller.window_asked());
  // An empty line takes the default that the prompt shows in brackets.
  caller.send_line("");
  ASSERT_TRUE(caller.wait_for("(C/U) [U]? ")) << caller.pending();
  caller.send_line("");
  ASSERT_TRUE(caller.wait_for("probe ready")) << caller.pending();
  caller.send_line("first");
  EXPECT_TRUE(caller.wait_for("name=Ann@HUB ansi=1 width=100 sysop=0 line=first|")) << caller.pending();
  // The change travels in the same stream as the keys, just ahead of "second". The door must see
  // the new width by the time it reads that line, and the line must arrive without any of the
  // change's 12 bytes.
  caller.send_window(30, 132);
  caller.send_line("second");
  EXPECT_TRUE(caller.wait_for("width=132 sysop=0 line=second|")) << caller.pending();
  testing_support::ProcessResult nodes = served.vindel({"nodes", "--json", "--control", served.control()});
  EXPECT_NE(nodes.output.find("\"caller\":\"Ann@HUB\""), std::string::npos) << nodes.output << nodes.error;
  EXPECT_NE(nodes.output.find("\"via\":\"rlogin\""), std::string::npos) << nodes.output;
  EXPECT_NE(nodes.output.find("\"board\":\"HUB\""), std::string::npos) << nodes.output;
  // The type is listed without the speed: "xterm/38400" becomes "xterm".
  EXPECT_NE(nodes.output.find("\"type\":\"xterm\""), std::string::npos) << nodes.output;
}

// The README's script that a board runs to make a token, as a sysop would
// copy it.
std::string readme_token_script() {
  std::ifstream readme(std::string(TALVO_SOURCE_ROOT) + "/README.md");
  std::stringstream text;
  text << readme.rdbuf();
  const std::string all = text.str();
  // The script runs from its first two lines to the fence that closes its code block. Changing
  // those lines in the README makes this search fail, and with it the test.
  const size_t start = all.find("#!/bin/sh\n# board-token");
  const size_t end = all.find("```", start);
  // Without a start the second find() gives npos as well. The check also keeps substr() from
  // throwing on such a start.
  return start == std::string::npos || end == std::string::npos ? "" : all.substr(start, end - start);
}

TEST(Boards, AHandOverAtTelnetsNamePromptTakesTheCallerInOnce) {
  BoardsHost served;
  served.add_board("HUB");
  // The token as the README's script makes it with openssl.
  const std::string script = readme_token_script();
  ASSERT_NE(script, "") << "README.md has no board-token script";
  // After `sh -c SCRIPT` the next word is $0 and the one after it $1, so the script gets "Ann" as
  // its first argument. Tag and key reach it through the environment.
  testing_support::ProcessResult made = testing_support::run_process(
      {"sh", "-c", script, "board-token", "Ann"}, "", {{"BOARD_TAG", "HUB"}, {"BOARD_KEY", served.key("HUB").base64()}});
  ASSERT_EQ(made.exit_code, 0) << made.error;
  // The script's output ends in a newline, which must not get into the hand-over line.
  std::string token = made.output.substr(0, made.output.find('\n'));
  const std::string line = "@" + token + ":Ann";

  TelnetTestClient caller(served.port);
  ASSERT_TRUE(caller.wait_for("Name: "));
  caller.send_line(line);
  ASSERT_EQ(answer_terminal_questions(caller), "");
  ASSERT_TRUE(caller.wait_for("probe ready")) << caller.pending();
  caller.send_line("hi");
  EXPECT_TRUE(caller.wait_for("name=Ann@HUB ansi=0")) << caller.pending();
  // The piece searched for runs from the token's last colon, so it is the HMAC alone; tag and time
  // may be logged.
  EXPECT_EQ(served.host->log().find(token.substr(token.rfind(':'))), std::string::npos) << "the log shows the HMAC";

  // The same hand-over again: refused, no second try.
  TelnetTestClient again(served.port);
  ASSERT_TRUE(again.wait_for("Name: "));
  again.send_line(line);
  // The line is the one the first caller used, so its token is spent. Unlike a mistyped name, it
  // ends the call.
  EXPECT_TRUE(again.wait_for(kRefused)) << again.pending();
  EXPECT_TRUE(again.wait_closed());

  // A local caller can never be a board's.
  TelnetTestClient local(served.port);
  ASSERT_TRUE(local.wait_for("Name: "));
  // There is no '@' in front, so this is read as a name and not as a hand-over. The same name must
  // fail in `user add` too, or a local account could pass for HUB's Bob.
  local.send_line("Bob@HUB");
  EXPECT_TRUE(local.wait_for("Sorry, a name has no @")) << local.pending();
  EXPECT_EQ(testing_support::run_process({build_bin("vindel-host"), "user", "add", "Bob@HUB", "--users", served.users()},
                                         "secret-pw\n")
                .exit_code,
            1);
}

TEST(Boards, TheSystemsRloginClientReachesTheDoorWithItsWindow) {
  const std::string client = "/usr/bin/rsh-redone-rlogin";
  if (access(client.c_str(), X_OK) != 0) {
    GTEST_SKIP() << client << " is missing (scripts/setup installs rsh-redone-client)";
  }
  // It sends the Unix user's name as the client user: that is the caller.
  const passwd* user = getpwuid(geteuid());
  // The name goes into the HMAC, so the token must be made for the very name that the client will
  // send.
  ASSERT_NE(user, nullptr);
  const std::string name = user->pw_name;
  BoardsHost served;
  served.add_board("HUB");
  // -l sets the server user, the field that carries the token. The client runs on a terminal of
  // its own and takes the type from TERM, so xterm brings the defaults Y and U.
  HostProcess rlogin({"env", "TERM=xterm", client, "-l", served.token("HUB", name), "-p",
                      std::to_string(served.rlogin_port), "127.0.0.1"},
                     {.terminal = true, .inherit_fds = {}, .stdin_text = ""});
  ASSERT_TRUE(rlogin.wait_for_terminal("Use ANSI colour (Y/N) [Y]? ", 20000))
      << rlogin.terminal_output() << rlogin.log() << served.host->log();
  rlogin.type("\r");
  ASSERT_TRUE(rlogin.wait_for_terminal("(C/U) [U]? ")) << rlogin.terminal_output();
  rlogin.type("\r");
  ASSERT_TRUE(rlogin.wait_for_terminal("probe ready")) << rlogin.terminal_output();
  rlogin.type("hi\r");
  // The width of 100 is that of the client's terminal, so the system's client has understood the
  // host's request for the window and its reply was read.
  EXPECT_TRUE(rlogin.wait_for_terminal("name=" + name + "@HUB ansi=1 width=100 sysop=0 line=hi|"))
      << rlogin.terminal_output();
}

}  // namespace
