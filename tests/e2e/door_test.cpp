// `vindel-host door` (and its other name `door32`): the door for a caller
// of another BBS program, from its drop file, on a pseudo-terminal (the
// local console or a serial port, which Linux BBS programs hand over as
// standard input and output) and on an inherited socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/temp_data_dir.h"
#include "tests/telnet/host_process.h"
#include "tests/telnet/terminal_caller.h"
#include "tests/telnet/visit_driver.h"

namespace {

using testing_support::build_bin;
using testing_support::HostProcess;
using testing_support::TempDataDir;

std::string drop_file(const std::string& comm, const std::string& handle, const std::string& alias,
                      const std::string& security, const std::string& emulation, const std::string& node) {
  return comm + "\r\n" + handle + "\r\n38400\r\nOther BBS 2.0\r\n17\r\nReal Name\r\n" + alias + "\r\n" + security +
         "\r\n60\r\n" + emulation + "\r\n" + node + "\r\n";
}

// Line editing and echo must both be off: the host echoes what is typed itself, and a door that
// acts on single keys cannot wait for Enter.
bool raw_mode(int terminal) {
  termios mode{};
  tcgetattr(terminal, &mode);
  return (mode.c_lflag & (ECHO | ICANON)) == 0;
}

using testing_support::TerminalCaller;

// Runs the same short talk with the probe for each drop file and compares the whole screen. The
// first "hi" in the expected text is the echo of the typed line, the second the line as the door
// read it. Type 0 and type 1 callers are both served on the terminal.
TEST(Door32, OnTheTerminalTheDoorSeesTheDropFilesCaller) {
  struct Case {
    const char* what;
    std::string drop;
    std::vector<std::string> options;
    std::string expected;
  } cases[] = {
      {"local, plain, no sysop level given", drop_file("0", "0", "Zed", "255", "0", "2"), {},
       "hi\r\nname=Zed ansi=0 width=100 sysop=0 line=hi|"},
      {"serial on stdio, no alias, sysop by level", drop_file("1", "1", "", "100", "1", "1"),
       {"--sysop-level", "100"}, "hi\r\nname=Real Name ansi=1 width=100 sysop=1 line=hi|"},
      {"below the sysop level", drop_file("0", "0", "Low", "99", "3", "1"), {"--sysop-level", "100"},
       "hi\r\nname=Low ansi=1 width=100 sysop=0 line=hi|"},
  };
  for (const Case& c : cases) {
    TempDataDir dir;
    dir.write_file("door32.sys", c.drop);
    // Here the host is called by its "door" name and the later tests use "door32" as well, so both
    // names are exercised.
    std::vector<std::string> argv = {build_bin("vindel-host"), "door", dir.file_path("door32.sys")};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.insert(argv.end(), {"--", build_bin("probe_door")});
    HostProcess host(argv, {.terminal = true, .inherit_fds = {}, .stdin_text = ""});
    // Typing starts after the probe has said it is ready, which also means that the host has set
    // the terminal up; the raw mode check below depends on that.
    ASSERT_TRUE(host.wait_for_terminal("probe ready")) << c.what << host.log();
    EXPECT_TRUE(raw_mode(host.terminal())) << c.what;
    host.type("hi\r");
    ASSERT_TRUE(host.wait_for_terminal("|")) << c.what << host.terminal_output();
    // Equality, not a search: a telnet negotiation or a message of the host's own on the screen
    // would fail the test.
    EXPECT_EQ(host.terminal_output(), "\r\nprobe ready" + c.expected) << c.what;
    host.type("quit\r");
    EXPECT_EQ(host.wait(), 0) << c.what << host.log();
    // By now the host has ended, so a terminal still raw would stay so for the program that runs
    // next on it.
    EXPECT_FALSE(raw_mode(host.terminal())) << c.what << ": the terminal's mode is not given back";
  }
}

TEST(Door32, ASignalGivesTheTerminalBack) {
  TempDataDir dir;
  dir.write_file("door32.sys", drop_file("0", "0", "Zed", "10", "1", "1"));
  HostProcess host({build_bin("vindel-host"), "door32", dir.file_path("door32.sys"), "--log", "stderr", "--",
                    build_bin("probe_door")},
                   {.terminal = true, .inherit_fds = {}, .stdin_text = ""});
  ASSERT_TRUE(host.wait_for_terminal("probe ready")) << host.log();
  ASSERT_TRUE(raw_mode(host.terminal()));
  // stop() sends the signal and gives the exit code; SIGTERM counts as a normal end, hence 0.
  EXPECT_EQ(host.stop(SIGTERM), 0) << host.log();
  // Log text may arrive a little after the process has ended, so it is waited for instead of
  // looked up once.
  EXPECT_TRUE(host.wait_for_log("the door ended")) << host.log();
  EXPECT_FALSE(raw_mode(host.terminal()));
}

TEST(Door32, AnInheritedSocketSpeaksTelnetAndIsLeftOpenForTheBbs) {
  int pair[2];
  // A connected pair stands in for the BBS's network connection. With close-on-exec set on both
  // ends, the host inherits the handed end alone, through inherit_fds, and no stray copy of the
  // caller's end.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  int caller = pair[0];
  int handed = pair[1];  // the BBS keeps its own copy, as a BBS would
  TempDataDir dir;
  // Comm type 2 makes the second line a socket number, which is why the real descriptor is written
  // there as text.
  dir.write_file("door32.sys", drop_file("2", std::to_string(handed), "Sock", "10", "0", "3"));
  HostProcess host({build_bin("vindel-host"), "door32", dir.file_path("door32.sys"), "--", build_bin("probe_door")},
                   {.terminal = false, .inherit_fds = {handed}, .stdin_text = ""});
  // Gathers input until the text appears. Whatever arrived with it is returned too, so the
  // comparisons below also catch surplus bytes after the expected end.
  auto read_until = [&](const std::string& text) {
    std::string got;
    while (got.find(text) == std::string::npos) {
      char buffer[512];
      timeval wait{10, 0};
      // Without a receive timeout a host that stays silent would hang the test; with it recv
      // returns -1 after 10 seconds and the loop ends.
      setsockopt(caller, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      ssize_t count = recv(caller, buffer, sizeof buffer, 0);
      if (count <= 0) break;
      got.append(buffer, static_cast<size_t>(count));
    }
    return got;
  };
  EXPECT_EQ(read_until("probe ready"), "\r\nprobe ready");  // nothing negotiated again
  using namespace std::string_literals;
  // A NAWS subnegotiation: FF FA 1F opens it, 00 84 is the width 132, 00 32 the height 50, and FF
  // F0 closes it. It is a std::string literal so that the zero bytes count as content.
  const std::string window = "\xff\xfa\x1f\x00\x84\x00\x32\xff\xf0"s;  // NAWS 132 x 50
  // The window size goes out ahead of the line in one send, so the host knows it before the probe
  // answers with width=132. The doubled FFh stands for one data byte, and the line reaches the
  // door as three characters.
  std::string typed = window + "h\xff\xffi\r";
  typed.push_back('\0');
  send(caller, typed.data(), typed.size(), 0);
  // FFh is one byte for the door and doubled on the wire both ways.
  EXPECT_EQ(read_until("|"), "h\xff\xffi\r\nname=Sock ansi=0 width=132 sysop=0 line=h\xff\xffi|");
  // This line ends in CR LF where the one before ended in CR NUL; the host must take either as a
  // single Enter.
  send(caller, "quit\r\n", 6, 0);
  EXPECT_EQ(read_until("\n"), "quit\r\n");
  EXPECT_EQ(host.wait(), 0) << host.log();
  // The connection is still the BBS's: no end of stream reached the caller.
  char byte;
  // MSG_DONTWAIT makes the call return at once: -1 with EAGAIN means open and silent, 0 would mean
  // that the stream had been shut down. errno is checked next, before another call can change it.
  EXPECT_EQ(recv(caller, &byte, 1, MSG_DONTWAIT), -1);
  EXPECT_EQ(errno, EAGAIN);
  // And it is blocking again, the way the BBS handed it down.
  EXPECT_EQ(fcntl(handed, F_GETFL) & O_NONBLOCK, 0);
  close(caller);
  close(handed);
}

// A bad field must stop the host with exit code 1 and an error that names the file and the line.
// 4294967551 is 2^32 + 255, so cut to 32 bits it would pass as level 255; 10^20 does not even fit
// in 64 bits. Handle 0 is open but is the pseudo-terminal, handle 250 is not open at all.
TEST(Door32, ADropFileThatCannotBeServedIsAnErrorNeverAFallback) {
  struct Case {
    const char* what;
    std::string file_name;
    std::string drop;
    std::string error;
  } cases[] = {
      {"a security level that would wrap to 255", "door32.sys", drop_file("0", "0", "Zed", "4294967551", "1", "1"),
       "line 8: the security level 4294967551 does not fit (0 to 65535)"},
      {"node 10^20", "door32.sys", drop_file("0", "0", "Zed", "10", "1", "100000000000000000000"),
       "line 11: the node number 100000000000000000000 does not fit (1 to 64)"},
      {"a socket handle that is this terminal", "door32.sys", drop_file("2", "0", "Zed", "10", "1", "1"),
       "line 2: handle 0 is not an open socket"},
      {"a socket handle that is not open", "door32.sys", drop_file("2", "250", "Zed", "10", "1", "1"),
       "line 2: handle 250 is not an open socket"},
      {"a file cut short", "DOOR.SYS", "COM1:\r\n38400\r\n8\r\n1\r\n",
       "line 5: the file ends after 4 lines, before the graphics mode on line 20"},
  };
  for (const Case& c : cases) {
    TempDataDir dir;
    dir.write_file(c.file_name, c.drop);
    HostProcess host({build_bin("vindel-host"), "door", dir.file_path(c.file_name), "--", build_bin("probe_door")},
                     {.terminal = true, .inherit_fds = {}, .stdin_text = ""});
    EXPECT_EQ(host.wait(), 1) << c.what;
    // The marker is not expected; the 200 ms give late output time to arrive, so that the check
    // for an empty screen does not pass just by looking too early.
    host.wait_for_terminal("\x01", 200);  // whatever reached the terminal
    // The log must hold the full path, a colon and the case's text, so a sysop can tell which file
    // and which line to mend.
    EXPECT_TRUE(host.wait_for_log(dir.file_path(c.file_name) + ": " + c.error)) << c.what << host.log();
    EXPECT_EQ(host.terminal_output(), "") << c.what << ": nothing may reach the terminal";
  }
}

TEST(Door32, TheRealDoorPlaysAWholeVisitOnATerminal) {
  TempDataDir data;
  data.write_basics();
  TempDataDir dir;
  dir.write_file("door32.sys", drop_file("0", "0", "Ann Example", "10", "0", "1"));
  // The real door is given the prefix of its own data directory, apart from the directory of the
  // drop file.
  HostProcess host({build_bin("vindel-host"), "door32", dir.file_path("door32.sys"), "--", build_bin("talvo"),
                    data.prefix()},
                   {.terminal = true, .inherit_fds = {}, .stdin_text = ""});
  TerminalCaller caller(host);
  auto visit = testing_support::drive_visit(caller);
  // An empty failure text means that the driver got through; the two flags then show that a hand
  // was played and that the caller left through the door.
  EXPECT_EQ(visit.failure, "");
  EXPECT_TRUE(visit.played_hand);
  EXPECT_TRUE(visit.left);
  EXPECT_EQ(host.wait(), 0) << host.log();
  auto players = data.read_players();
  // An assertion that stops the test, since players[0] below must exist. One record also shows
  // that the visit did not store the caller twice.
  ASSERT_EQ(players.size(), 1u);
  EXPECT_EQ(std::string(players[0].name), "Ann Example");
  EXPECT_EQ(players[0].hands_played, 1);
}

// Each format as a BBS program writes it, with each kind of line end: the
// real door comes to its menu on the terminal, greeting the caller by the
// name the file gives (plain, as each file says); E (one key, no Enter)
// leaves.
TEST(Door, EveryDropFileFormatBringsTheCallerToTheMenuByName) {
  // The line end follows the last line as well, and an empty entry becomes a blank line, so line
  // numbers in the file match the positions in the vector.
  auto lines = [](const std::vector<std::string>& each, const std::string& end) {
    std::string text;
    for (const std::string& line : each) text += line + end;
    return text;
  };
  std::vector<std::string> door_sys = {
      "COM1:", "38400", "8", "2", "38400", "Y", "N", "Y", "Y", "Bob Builder", "Town, ST", "555-0100", "555-0101",
      "SECRET", "110", "1456", "03/14/88", "7560", "126", "GR", "23", "N", "", "", "01/01/99", "17", "Z", "0", "0",
      "0", "999999", "10/22/88", "C:\\BBS", "C:\\GEN", "Sysop", "Bobby", "00:05", "Y", "N", "Y", "7", "0",
      "03/14/88", "12:00", "12:30", "32767", "0", "0", "0", "Note", "0", "0"};
  std::vector<std::string> door_sys_short(door_sys.begin(), door_sys.begin() + 20);
  door_sys_short[0] = "COM0:";
  door_sys_short[19] = "NG";
  door_sys[19] = "NG";
  // The caller's first and last name stand on separate lines and are greeted joined by a blank. No
  // line holds the node 3 that the case expects; it comes from the digit in the name DORINFO3.DEF.
  std::vector<std::string> dorinfo = {"Gates BBS", "Dick", "Sysop", "COM1", "2400 BAUD,N,8,1", "0", "Jose",
                                      "Canseco", "Middletown NY", "0", "10", "60", "-1"};
  std::vector<std::string> chain = {"27", "EDITOR", "Bob Marx", "", "25", "M", "100", "10/14/91", "80", "25",
                                    "255", "0", "0", "0", "0", "3600", "C:\\G\\", "C:\\D\\", "1.LOG", "BBS.LOG",
                                    "KB", "0", "B.U.G. Bytes BBS", "Pat Marr", "64000", "0", "1079", "19", "2", "2",
                                    "8N1"};
  struct Case {
    const char* what;
    std::string file_name;
    std::string drop;
    std::string greeting;  // the door's welcome as the caller sees it
    int node;
  } cases[] = {
      {"DOOR32.SYS, local, plain, CR LF", "door32.sys", drop_file("0", "0", "Zed", "10", "0", "1"),
       "Welcome to Talvo Zed", 1},
      {"DOOR.SYS, 20 lines, COM0:, NG, LF", "DOOR.SYS", lines(door_sys_short, "\n"), "Welcome to Talvo Bob Builder", 2},
      {"DOOR.SYS, 52 lines, serial, the alias, CR", "door.sys", lines(door_sys, "\r"), "Welcome to Talvo Bobby", 2},
      {"DORINFO3.DEF, serial, plain, CR LF", "DORINFO3.DEF", lines(dorinfo, "\r\n"),
       "Welcome to Talvo Jose Canseco", 3},
      {"CHAIN.TXT, local, plain, the alias, LF", "chain.txt", lines(chain, "\n"), "Welcome to Talvo EDITOR", 1},
  };
  // Formats are told apart by file name, and the cases spell DOOR.SYS in both upper and lower
  // case. Each case gets fresh data, so no caller is known from a visit before.
  for (const Case& c : cases) {
    TempDataDir data;
    data.write_basics();
    TempDataDir dir;
    dir.write_file(c.file_name, c.drop);
    HostProcess host({build_bin("vindel-host"), "door", dir.file_path(c.file_name), "--log", "stderr", "--",
                      build_bin("talvo"), data.prefix()},
                     {.terminal = true, .inherit_fds = {}, .stdin_text = ""});
    TerminalCaller caller(host);
    // walk_to_menu returns an empty string on success, otherwise what went wrong; without the menu
    // the E below would mean nothing.
    ASSERT_EQ(testing_support::walk_to_menu(caller), "") << c.what << host.log();
    EXPECT_NE(host.terminal_output().find(c.greeting), std::string::npos) << c.what << host.terminal_output();
    // The comma is part of the search so that node 1 is not found in a longer number such as 12.
    EXPECT_TRUE(host.wait_for_log(" on node " + std::to_string(c.node) + ",")) << c.what << host.log();
    host.type("E");
    EXPECT_EQ(host.wait(), 0) << c.what << host.log();
  }
}

// The drop file's time left under a shortened minute (3 s): value requests
// answer the real figure, the caller is warned at 5 and at 1 minute left on
// a fresh line between the door's texts, and at the end is told why the
// call ends while the door gets the stop message.
TEST(Door, TheDropFilesTimeLeftIsKeptWarnedOfAndEnded) {
  TempDataDir dir;
  std::string drop = drop_file("0", "0", "Zed", "10", "0", "1");
  // The line ends on both sides make sure that a whole line "60" is found, not digits inside
  // another one. The pattern is 6 characters long, which is the count that replace() takes out.
  drop.replace(drop.find("\r\n60\r\n"), 6, "\r\n6\r\n");  // 6 minutes left
  dir.write_file("door32.sys", drop);
  // At 3000 ms a minute the 6 minutes last 18 seconds: the first warning is due after about 3
  // seconds and the second after about 15, so each wait of 20 seconds is long enough.
  HostProcess host({build_bin("vindel-host"), "door", dir.file_path("door32.sys"), "--test-minute-ms", "3000", "--log",
                    "stderr", "--", build_bin("probe_door")},
                   {.terminal = true, .inherit_fds = {}, .stdin_text = ""});
  // The probe leaves the cursor after its last text: each warning begins a
  // line of its own.
  ASSERT_TRUE(host.wait_for_terminal("probe ready\r\nYou have 5 minutes left for this call.\r\n", 20000))
      << host.terminal_output() << host.log();
  // Asked just after the warning, the door must be told the figure the caller has just read: 5
  // here, 1 further down.
  host.type("minutes\r");
  ASSERT_TRUE(host.wait_for_terminal("minutes\r\nminutes=5|")) << host.terminal_output();
  // The search begins with the probe's last answer, so the warning has to follow it directly, with
  // one line end before it and one after.
  ASSERT_TRUE(host.wait_for_terminal("minutes=5|\r\nYou have 1 minute left for this call.\r\n", 20000))
      << host.terminal_output();
  host.type("minutes\r");
  ASSERT_TRUE(host.wait_for_terminal("minutes\r\nminutes=1|")) << host.terminal_output();
  ASSERT_TRUE(host.wait_for_terminal("minutes=1|\r\nYour time for this call is up.\r\n", 20000))
      << host.terminal_output();
  // Running out of time is a regular end of the call, so the exit code is 0 and the log gives the
  // reason.
  EXPECT_EQ(host.wait(), 0) << host.log();
  EXPECT_TRUE(host.wait_for_log("hanging up (the caller's time is up): sending the door the stop message"))
      << host.log();
  EXPECT_TRUE(host.wait_for_log("the door ended")) << host.log();
}

// --charset ascii: the card table's box drawing as plain characters, byte
// for byte, and nothing from 128 up reaches the terminal.
TEST(Door, AnAsciiTerminalGetsTheCardTableInPlainCharacters) {
  TempDataDir data;
  data.write_basics();
  TempDataDir dir;
  dir.write_file("door32.sys", drop_file("0", "0", "Zed", "10", "0", "1"));
  // The option changes what the host sends to the terminal; the door is started in the same way as
  // in the other tests.
  HostProcess host({build_bin("vindel-host"), "door", dir.file_path("door32.sys"), "--charset", "ascii", "--",
                    build_bin("talvo"), data.prefix()},
                   {.terminal = true, .inherit_fds = {}, .stdin_text = ""});
  TerminalCaller caller(host);
  ASSERT_EQ(testing_support::walk_to_menu(caller), "") << host.log();
  host.type("P");
  // This text stands below the cards, so once it has come the table above it is complete.
  ASSERT_TRUE(host.wait_for_terminal("Minimum Bet is 5")) << host.terminal_output();
  const std::string& shown = host.terminal_output();
  // Corners and crossings are plus signs, level lines equal signs, uprights bars. The text stops
  // after the margin of the fifth row, and the rows from there to the bottom edge are not
  // compared.
  const std::string box = "\r\n        +================+                    +================+"
                          "\r\n        |                |                    |                |"
                          "\r\n        |  Card One      |                    |  Card Two      |"
                          "\r\n        |                |                    |                |"
                          "\r\n        |   ";
  // The match starts at the echo of the P key, so nothing may slip in between the key, the heading
  // and the top of the cards.
  EXPECT_NE(shown.find("P\r\n\r\n                 Welcome Zed to Talvo\r\n\r\n\r\n" + box),
            std::string::npos)
      << shown;
  const std::string bottom = "\r\n        +================+                    +================+"
                             "\r\n\r\n                           Minimum Bet is 5";
  EXPECT_NE(shown.find(bottom), std::string::npos) << shown;
  // Without the cast a signed char from 128 up would be negative and pass as less than 0x80.
  // ASSERT ends the loop at the first bad byte, so the screen is printed once at most.
  for (char c : shown) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << shown;
  // The door is still waiting for a bet here, so the host is ended by signal; its exit code is not
  // part of this test.
  host.stop(SIGTERM);
}

}  // namespace

