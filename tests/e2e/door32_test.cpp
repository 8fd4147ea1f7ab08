// `vindel-host door32`: the door for a caller of another BBS program, from
// its DOOR32.SYS file, on a pseudo-terminal (the local console, or stdio as
// some BBS programs hand it) and on an inherited socket.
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
#include "tests/telnet/visit_driver.h"

namespace {

using testing_support::build_bin;
using testing_support::HostProcess;
using testing_support::TempDataDir;

// Makes the eleven lines of a DOOR32.SYS file. The varying fields are passed as text, so a test
// decides exactly which characters stand there. An empty alias still leaves its blank line, and
// the lines after it keep their places.
std::string drop_file(const std::string& comm, const std::string& handle, const std::string& alias,
                      const std::string& security, const std::string& emulation, const std::string& node) {
  return comm + "\r\n" + handle + "\r\n38400\r\nOther BBS 2.0\r\n17\r\nReal Name\r\n" + alias + "\r\n" + security +
         "\r\n60\r\n" + emulation + "\r\n" + node + "\r\n";
}

// Raw means here that the terminal neither echoes nor collects whole lines; one of the two flags
// still set is enough to answer false.
bool raw_mode(int terminal) {
  termios mode{};
  tcgetattr(terminal, &mode);
  return (mode.c_lflag & (ECHO | ICANON)) == 0;
}

// The caller on the test's side of the pseudo-terminal.
class TerminalCaller : public testing_support::CallerIo {
 public:
  explicit TerminalCaller(HostProcess& host) : host_(host) {}
  // The marker is not expected on the screen, so the wait serves to gather output for up to
  // timeout_ms. The result is true whether or not anything came; the driver has to judge progress
  // by shown().
  bool read_more(int timeout_ms) override { return host_.wait_for_terminal("\x01never\x01", timeout_ms) || true; }
  const std::string& shown() const override { return host_.terminal_output(); }
  // The Enter key of a terminal sends CR alone, without LF.
  void send_line(const std::string& line) override { host_.type(line + "\r"); }

 private:
  // Held by reference, so the host process must outlive this caller.
  HostProcess& host_;
};

// The caller's level has to reach --sysop-level: 100 against 100 gives sysop=1, 99 gives 0, and
// without the option even 255 gives 0. An empty alias gives way to the real name, and emulations 1
// and 3 both count as ANSI.
TEST(Door32, OnTheTerminalTheDoorSeesTheDropFilesCaller) {
  struct Case {
    const char* what;
    std::string drop;
    std::vector<std::string> options;
    std::string expected;
  } cases[] = {
      {"local, plain, no sysop level given", drop_file("0", "0", "Zed", "255", "0", "2"), {},
       "hi\r\nname=Zed ansi=0 width=100 sysop=0 line=hi|"},
      {"telnet on stdio, no alias, sysop by level", drop_file("2", "-1", "", "100", "1", "1"),
       {"--sysop-level", "100"}, "hi\r\nname=Real Name ansi=1 width=100 sysop=1 line=hi|"},
      {"below the sysop level", drop_file("2", "0", "Low", "99", "3", "1"), {"--sysop-level", "100"},
       "hi\r\nname=Low ansi=1 width=100 sysop=0 line=hi|"},
  };
  for (const Case& c : cases) {
    TempDataDir dir;
    dir.write_file("door32.sys", c.drop);
    std::vector<std::string> argv = {build_bin("vindel-host"), "door32", dir.file_path("door32.sys")};
    // The host's own options must come before "--"; what follows it is the door's command line.
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.insert(argv.end(), {"--", build_bin("probe_door")});
    HostProcess host(argv, {.terminal = true, .inherit_fds = {}, .stdin_text = ""});
    ASSERT_TRUE(host.wait_for_terminal("probe ready")) << c.what << host.log();
    EXPECT_TRUE(raw_mode(host.terminal())) << c.what;
    host.type("hi\r");
    // The bar closes the probe's answer and occurs nowhere before it, so once it shows, the answer
    // is complete and the whole output can be compared.
    ASSERT_TRUE(host.wait_for_terminal("|")) << c.what << host.terminal_output();
    EXPECT_EQ(host.terminal_output(), "\r\nprobe ready" + c.expected) << c.what;
    host.type("quit\r");
    EXPECT_EQ(host.wait(), 0) << c.what << host.log();
    // The mode is looked at after wait(), when the host has ended and must have undone its change.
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
  // A stop by signal has to be an orderly end: exit code 0, the door's end in the log, and the
  // terminal out of raw mode again.
  EXPECT_EQ(host.stop(SIGTERM), 0) << host.log();
  EXPECT_NE(host.log().find("the door ended"), std::string::npos) << host.log();
  EXPECT_FALSE(raw_mode(host.terminal()));
}

TEST(Door32, AnInheritedSocketSpeaksTelnetAndIsLeftOpenForTheBbs) {
  int pair[2];
  // Close-on-exec keeps the caller's end out of the host, which gets just the descriptor listed in
  // inherit_fds. The drop file names that descriptor by its number, so the number must be the same
  // in both processes.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  int caller = pair[0];
  int handed = pair[1];  // the BBS keeps its own copy, as a BBS would
  TempDataDir dir;
  dir.write_file("door32.sys", drop_file("2", std::to_string(handed), "Sock", "10", "0", "3"));
  HostProcess host({build_bin("vindel-host"), "door32", dir.file_path("door32.sys"), "--", build_bin("probe_door")},
                   {.terminal = false, .inherit_fds = {handed}, .stdin_text = ""});
  // Returns all that was received, including bytes after the wanted text. On a timeout, an error
  // or end of stream it returns what it has, and the caller's comparison then fails with that
  // text. The 10 seconds hold for each recv, not for the whole call.
  auto read_until = [&](const std::string& text) {
    std::string got;
    while (got.find(text) == std::string::npos) {
      char buffer[512];
      timeval wait{10, 0};
      setsockopt(caller, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      ssize_t count = recv(caller, buffer, sizeof buffer, 0);
      if (count <= 0) break;
      got.append(buffer, static_cast<size_t>(count));
    }
    return got;
  };
  EXPECT_EQ(read_until("probe ready"), "\r\nprobe ready");  // nothing negotiated again
  using namespace std::string_literals;
  // Between IAC SB NAWS and IAC SE stand two 16-bit numbers, high byte first: 00 84 is 132 and 00
  // 32 is 50. The s suffix is needed because a plain C string would end at the first zero byte.
  const std::string window = "\xff\xfa\x1f\x00\x84\x00\x32\xff\xf0"s;  // NAWS 132 x 50
  std::string typed = window + "h\xff\xffi\r";
  // Telnet sends a bare Enter as CR NUL; the NUL is added by hand since it would end the literal.
  typed.push_back('\0');
  send(caller, typed.data(), typed.size(), 0);
  // FFh is one byte for the door and doubled on the wire both ways.
  EXPECT_EQ(read_until("|"), "h\xff\xffi\r\nname=Sock ansi=0 width=132 sysop=0 line=h\xff\xffi|");
  send(caller, "quit\r\n", 6, 0);
  EXPECT_EQ(read_until("\n"), "quit\r\n");
  EXPECT_EQ(host.wait(), 0) << host.log();
  // The connection is still the BBS's: no end of stream reached the caller.
  char byte;
  // An open connection without data gives -1 and EAGAIN, while an ended one would give 0. The test
  // still holds its own copy of the host's end, so what would show here is a shutdown, not a mere
  // close.
  EXPECT_EQ(recv(caller, &byte, 1, MSG_DONTWAIT), -1);
  EXPECT_EQ(errno, EAGAIN);
  // And it is blocking again, the way the BBS handed it down.
  EXPECT_EQ(fcntl(handed, F_GETFL) & O_NONBLOCK, 0);
  close(caller);
  close(handed);
}

TEST(Door32, ADropFileThatCannotBeReadIsReported) {
  TempDataDir dir;
  dir.write_file("door32.sys", "1\r\n1\r\n");
  HostProcess host({build_bin("vindel-host"), "door32", dir.file_path("door32.sys"), "--", build_bin("probe_door")});
  EXPECT_EQ(host.wait(), 1);
  EXPECT_NE(host.log().find("comm type 1 (serial) is not served"), std::string::npos) << host.log();
}

TEST(Door32, TheRealDoorPlaysAWholeVisitOnATerminal) {
  TempDataDir data;
  data.write_basics();
  TempDataDir dir;
  dir.write_file("door32.sys", drop_file("0", "0", "Ann Example", "10", "0", "1"));
  // The door's data and the drop file lie in separate directories; data.prefix() is an argument of
  // the door, not of the host.
  HostProcess host({build_bin("vindel-host"), "door32", dir.file_path("door32.sys"), "--", build_bin("talvo"),
                    data.prefix()},
                   {.terminal = true, .inherit_fds = {}, .stdin_text = ""});
  TerminalCaller caller(host);
  auto visit = testing_support::drive_visit(caller);
  EXPECT_EQ(visit.failure, "");
  EXPECT_TRUE(visit.played_hand);
  EXPECT_TRUE(visit.left);
  EXPECT_EQ(host.wait(), 0) << host.log();
  // The player file is read after the host has ended, so that the door has finished with it.
  auto players = data.read_players();
  ASSERT_EQ(players.size(), 1u);
  EXPECT_EQ(std::string(players[0].name), "Ann Example");
  EXPECT_EQ(players[0].hands_played, 1);
}

}  // namespace
