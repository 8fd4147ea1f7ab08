// The sysop log: the form of a line, a door's output in the log with its
// node, and SIGHUP reopening a log file that logrotate has moved away.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "host/log/log.h"
#include "tests/support/run_process.h"
#include "tests/support/temp_data_dir.h"
#include "tests/telnet/host_process.h"

namespace {

using testing_support::build_bin;
using testing_support::HostProcess;
using testing_support::run_process;
using testing_support::TempDataDir;

// A missing file reads as an empty string, so a caller can poll a log that has not been created
// yet.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits (generously: the machine is shared) until the file holds `text`.
bool wait_for_file_text(const std::string& path, const std::string& text) {
  // 1000 tries with 20 ms between them give the text at least 20 seconds to appear; the whole file
  // is read again each time.
  for (int tries = 0; tries < 1000; ++tries) {
    if (read_text(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(LogLine, HasAUtcTimestampTheProgramItsLevelAndTheText) {
  using namespace std::chrono;
  // sys_days is midnight UTC, so the expected text does not depend on the machine's time zone. The
  // 67 ms check that the fraction is padded to three digits, as .067.
  const system_clock::time_point when = sys_days{2026y / 12 / 24} + 3h + 4min + 5s + 67ms;
  struct Case {
    host::LogLevel level;
    const char* expected;
  };
  for (const Case& c : {
           Case{host::LogLevel::kInfo, "2026-12-24T03:04:05.067Z vindel-host[42] info: node 3: the door ended\n"},
           Case{host::LogLevel::kWarning, "2026-12-24T03:04:05.067Z vindel-host[42] warning: node 3: the door ended\n"},
           Case{host::LogLevel::kError, "2026-12-24T03:04:05.067Z vindel-host[42] error: node 3: the door ended\n"},
       }) {
    EXPECT_EQ(host::format_log_line(when, 42, c.level, "node 3: the door ended"), c.expected);
  }
}

TEST(LogFile, ControlBytesCannotForgeALineOrReachATerminal) {
  TempDataDir dir;
  const std::string path = dir.file_path("host.log");
  std::string error;
  ASSERT_TRUE(host::open_log(path, error)) << error;
  host::write_log(host::LogLevel::kWarning, 2, "a\nfake line\x1b[2J");
  // The log target stays set after open_log() returns, so it is put back to stderr before the
  // temporary directory and the file in it go.
  ASSERT_TRUE(host::open_log("stderr", error));
  const std::string text = read_text(path);
  // regex_match must cover the whole file, so a second line would fail the test. The newline and
  // the escape byte each become "?", while the printable "[2J" after the escape stays.
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z vindel-host\[\d+\] warning: node 2: a\?fake line\?\[2J\n)")))
      << text;
}

TEST(LogFile, AFileThatCannotBeOpenedIsAnErrorNamingIt) {
  std::string error;
  EXPECT_FALSE(host::open_log("/nonexistent-directory/host.log", error));
  EXPECT_EQ(error, "cannot open the log file /nonexistent-directory/host.log: No such file or directory");
}

TEST(DoorOutput, EveryLineADoorWritesReachesTheLogWithItsNode) {
  TempDataDir dir;
  const std::string log = dir.file_path("play.log");
  // The last line has no newline, and the door ends at once after it.
  auto result = run_process({build_bin("vindel-host"), "play", "--raw", "--log", log, "--", "/bin/sh", "-c",
                             "echo 'cannot read /x/talvo.cfg' >&2; echo 'on standard output'; printf 'last'"},
                            "");
  EXPECT_EQ(result.exit_code, 0) << result.error;
  // Neither of the door's streams may come out of the host's own output or error; with --log they
  // are found only in the file.
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.error, "");
  const std::string text = read_text(log);
  // Standard output is logged at error level just like standard error. The newline closing each
  // expected text shows that "last", written without one, still becomes a complete line.
  for (const char* line : {"] error: node 1: door: cannot read /x/talvo.cfg\n", "] error: node 1: door: on standard output\n",
                           "] error: node 1: door: last\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " not in:\n" << text;
  }
}

// Under the service unit the host holds CAP_NET_BIND_SERVICE as an ambient
// capability; the door (here a shell that prints its own set) gets none.
// The shell execs grep so that it reads /proc as the door itself: a
// confined door's forks have no /proc entry of their own to read.
TEST(DoorStart, ADoorGetsNoneOfTheHostsAmbientCapabilities) {
  TempDataDir dir;
  const std::string log = dir.file_path("play.log");
  // The kernel allows a capability in the ambient set only while it is also inheritable, so both
  // sets are raised.
  const std::vector<std::string> with_capability = {"setpriv", "--inh-caps", "+net_bind_service",
                                                    "--ambient-caps", "+net_bind_service"};
  std::vector<std::string> probe = with_capability;
  probe.insert(probe.end(), {"grep", "CapAmb", "/proc/self/status"});
  auto raised = run_process(probe, "");
  // The mask 0x400 is bit 10, the number of CAP_NET_BIND_SERVICE. The probe runs the same setpriv
  // without the host; where it fails, for lack of privilege or of the tool, a zero mask from the
  // door would prove nothing, so the test is skipped.
  if (raised.exit_code != 0 || raised.output.find("CapAmb:\t0000000000000400") == std::string::npos) {
    GTEST_SKIP() << "cannot raise an ambient capability here: " << raised.output << raised.error;
  }
  std::vector<std::string> argv = with_capability;
  argv.insert(argv.end(), {build_bin("vindel-host"), "play", "--raw", "--log", log, "--", "/bin/sh", "-c",
                           "exec grep CapAmb /proc/self/status"});
  auto result = run_process(argv, "");
  EXPECT_EQ(result.exit_code, 0) << result.error;
  const std::string text = read_text(log);
  // grep prints a tab after the colon, and the log replaces that control byte with "?", hence the
  // odd spelling here.
  EXPECT_NE(text.find("] error: node 1: door: CapAmb:?0000000000000000\n"), std::string::npos) << text;
}

TEST(DoorOutput, AnEndlessLineIsLoggedInBoundedPieces) {
  TempDataDir dir;
  const std::string log = dir.file_path("play.log");
  auto result = run_process(
      {build_bin("vindel-host"), "play", "--raw", "--log", log, "--", "/bin/sh", "-c", "head -c 5000 /dev/zero | tr '\\0' x >&2"},
      "");
  EXPECT_EQ(result.exit_code, 0) << result.error;
  const std::string text = read_text(log);
  // The prefix and the newline around the 1000 letters make a piece count only when it is a full
  // line of exactly that length. 5000 bytes without a newline must therefore give five such lines.
  const std::string piece = "door: " + std::string(1000, 'x') + "\n";
  size_t pieces = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++pieces;
  EXPECT_EQ(pieces, 5u) << text.substr(0, 400);
}

// Each configuration or data error the door shows the caller reaches the
// sysop's log too, with the node, the path and the cause.
TEST(DoorOutput, TheDoorsDataErrorsReachTheLogWithPathAndCause) {
  // prepare is a plain function pointer, so the lambdas below cannot capture anything; each gets
  // its directory as the argument.
  struct Case {
    const char* what;
    void (*prepare)(TempDataDir&);
    std::string script;
    std::string logged;  // after "node 1: door: talvo: " and the data directory
  };
  // The first three cases break talvo.cfg and need no input. The last two start from a full set of
  // files, spoil one of them and send the door some input lines. The 25 letters are one more than
  // the 24 allowed.
  const Case cases[] = {
      {"no talvo.cfg", [](TempDataDir&) {}, "", "talvo.cfg: No such file or directory"},
      {"no PASSWORD", [](TempDataDir& dir) { dir.write_config("; nothing\r\n"); }, "",
       "talvo.cfg: no PASSWORD line with a value"},
      {"long PASSWORD", [](TempDataDir& dir) { dir.write_config("PASSWORD " + std::string(25, 'x') + "\r\n"); }, "",
       "talvo.cfg: the PASSWORD value is longer than 24 characters"},
      {"no rules.fil",
       [](TempDataDir& dir) {
         dir.write_basics();
         std::filesystem::remove(dir.file_path("rules.fil"));
       },
       "\n\n\nE\n", "rules.fil: No such file or directory"},
      {"short deck",
       [](TempDataDir& dir) {
         dir.write_basics();
         dir.write_deck({{"Two of Clubs", 2}});
       },
       "\n\nP\n", "talvo.dck: holds fewer than "},
  };
  for (const Case& c : cases) {
    // A new directory for each case keeps one case's files from hiding the error that the next one
    // expects.
    TempDataDir dir;
    c.prepare(dir);
    // No --log is given here, so the log lines are looked for in the host's standard error.
    auto result = run_process(
        {build_bin("vindel-host"), "play", "--raw", "--plain", "--", build_bin("talvo"), dir.prefix()}, c.script);
    // The host exits with 0 even though its door reported an error; the failure shows only in the
    // log.
    EXPECT_EQ(result.exit_code, 0) << c.what;
    const std::string expected = "] error: node 1: door: talvo: " + dir.prefix() + c.logged;
    EXPECT_NE(result.error.find(expected), std::string::npos) << c.what << ": " << expected << "\nnot in:\n" << result.error;
  }
  // Without a data directory there is no path to name, so this message is checked apart from the
  // table.
  auto no_argument = run_process({build_bin("vindel-host"), "play", "--raw", "--", build_bin("talvo")}, "");
  EXPECT_NE(no_argument.error.find("] error: node 1: door: talvo: no data directory on the command line\n"),
            std::string::npos)
      << no_argument.error;
}

// Returns a connected socket that the caller must close, or -1 when the connection fails.
int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The host is started with --port 0 and so gets a free port from the system; its log is where the
// test learns the number. Gives -1 when no such line is there.
int logged_port(const std::string& text) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex("listening on 127.0.0.1 port (\\d+)"))) return -1;
  return std::stoi(match[1]);
}

TEST(LogFile, SighupReopensAMovedLogFileAndTheHostServesOn) {
  TempDataDir dir;
  const std::string log = dir.file_path("serve.log");
  HostProcess host({build_bin("vindel-host"), "serve", "--port", "0", "--log", log, "--users", dir.file_path("users.db"),
                    "--", build_bin("talvo"), dir.prefix()});
  // The port is read from the file right after this wait, so the wait looks for the end of a line,
  // newline included, rather than for its beginning.
  ASSERT_TRUE(wait_for_file_text(log, " nodes\n")) << read_text(log) << host.log();
  const int port = logged_port(read_text(log));
  ASSERT_GT(port, 0);

  // A rename leaves the host's open descriptor on the moved file, so until the host reopens its
  // log, new lines go to the ".1" file and nothing exists under the old name.
  std::filesystem::rename(log, log + ".1");
  ASSERT_EQ(kill(host.pid(), SIGHUP), 0);
  // A line after the signal goes to a new file of the old name. Calls are
  // made until one is logged there: the signal may land after the first.
  bool logged = false;
  // Each call connects and hangs up at once, which the host logs as a call that ended in the
  // login. The wait inside can take some 20 seconds, so a host that never reopens its log makes
  // this loop very slow to fail.
  for (int call = 0; call < 50 && !logged; ++call) {
    int caller = connect_to(port);
    ASSERT_GE(caller, 0);
    close(caller);
    logged = wait_for_file_text(log, "the call ended in the login");
  }
  EXPECT_TRUE(logged) << host.log();
  // The startup line must be in the moved file and missing from the new one, which shows that the
  // log was continued in a fresh file and not copied.
  EXPECT_NE(read_text(log + ".1").find("listening on"), std::string::npos);
  EXPECT_EQ(read_text(log).find("listening on"), std::string::npos);
  EXPECT_EQ(host.stop(SIGTERM), 0) << host.log();
  // The shutdown message is looked for under the old name too, so the reopened file has to stay in
  // use until the host ends.
  EXPECT_TRUE(wait_for_file_text(log, "SIGTERM: stopping every node"));
}

}  // namespace
