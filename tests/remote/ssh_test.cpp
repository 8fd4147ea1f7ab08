// `vindel-host serve --ssh-port` with the real OpenSSH client on a
// pseudo-terminal: logging in, registering as `new`, the terminal's type
// and width, playing the real door, wrong passwords and the host key.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/run_process.h"
#include "tests/support/temp_data_dir.h"
#include "tests/telnet/host_process.h"
#include "tests/telnet/visit_driver.h"

namespace {

using testing_support::build_bin;
using testing_support::HostProcess;
using testing_support::run_process;
using testing_support::TempDataDir;

// Goes into each account that add_user makes and into the registration dialog. The first test
// searches the host's log for it, so it has to be a string the log would not hold for another
// reason.
constexpr const char* kPassword = "s3cret-pw";

// The SSH port of a served host, from its "ssh: listening on ... port N".
int ssh_port_of(HostProcess& host) {
  // With `--ssh-port 0` the system picks the port, so the number has to be read from the log, and
  // the line must have come before the log is copied.
  if (!host.wait_for_log("ssh: listening on ")) return -1;
  std::string log = host.log();
  // Starting at the SSH line keeps a " port " earlier in the log from being taken. The 6 skips "
  // port " itself: for " port 40022" atoi starts at the 4 and stops after the last digit.
  size_t at = log.find(" port ", log.find("ssh: listening on "));
  return at == std::string::npos ? -1 : std::atoi(log.c_str() + at + 6);
}

// A served host with telnet on a free port and SSH on another.
class SshServed {
 public:
  // The host's options have to stand before "--", since what follows it is the door's command
  // line. A port that never shows up is only reported here: `port` becomes -1 and the test itself
  // goes on.
  explicit SshServed(std::vector<std::string> door = {}, std::vector<std::string> options = {}) {
    if (door.empty()) door = {build_bin("probe_door")};
    std::vector<std::string> argv = {build_bin("vindel-host"), "serve", "--port", "0", "--ssh-port", "0",
                                     "--host-key", host_key(), "--users", users()};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("--");
    argv.insert(argv.end(), door.begin(), door.end());
    host = std::make_unique<HostProcess>(argv);
    port = ssh_port_of(*host);
    EXPECT_GT(port, 0) << host->log();
  }

  std::string users() const { return dir.file_path("users.db"); }
  std::string host_key() const { return dir.file_path("ssh-host-key"); }
  // Runs as a second process on the users file while the host is already serving, so the tests
  // rely on the host seeing accounts added after its start. A failed ASSERT leaves just this
  // function, not the test that called it.
  void add_user(const std::string& name) {
    ASSERT_EQ(run_process({build_bin("vindel-host"), "user", "add", name, "--users", users()}, std::string(kPassword) + "\n")
                  .exit_code,
              0);
  }

  // Declared before `host`, so it exists when the constructor asks for its paths and is destroyed
  // after the HostProcess that uses them.
  TempDataDir dir;
  std::unique_ptr<HostProcess> host;
  int port = -1;
};

// The OpenSSH client on a pseudo-terminal (100 columns), as a caller.
class SshCaller : public testing_support::CallerIo {
 public:
  // The options cut the client off from the machine's own setup: no config file, known hosts in
  // the temporary directory, no keys tried instead of the password. A new host key is accepted
  // without a question, one failed password ends the client, and LogLevel=ERROR keeps its notices
  // out of the output that tests compare exactly.
  SshCaller(const SshServed& served, const std::string& user)
      : process_({"env", "TERM=xterm", "ssh", "-F", "/dev/null", "-p", std::to_string(served.port), "-l", user,
                  "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=" + served.dir.file_path("known_hosts"),
                  "-o", "GlobalKnownHostsFile=/dev/null", "-o", "PubkeyAuthentication=no", "-o",
                  "NumberOfPasswordPrompts=1", "-o", "LogLevel=ERROR", "127.0.0.1"},
                 {.terminal = true, .inherit_fds = {}, .stdin_text = ""}) {}

  bool wait_for(const std::string& text, int timeout_ms = 20000) { return process_.wait_for_terminal(text, timeout_ms); }
  void type(const std::string& bytes) { process_.type(bytes); }
  // Everything shown from the mark on.
  std::string since(size_t mark) const { return process_.terminal_output().substr(mark); }
  // Taken before typing, so that since(mark) holds both the echo of the keys and what the host
  // answers.
  size_t mark() const { return process_.terminal_output().size(); }
  void resize(uint16_t columns) {
    // Setting the size makes the system signal the client, which then sends the new width on to
    // the host.
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 30;
    ioctl(process_.terminal(), TIOCSWINSZ, &size);
  }
  // ssh passes on the exit status of the remote session but ends with 255 when the connection or
  // the login fails, so the tests can tell a call the host ended properly from one that broke off.
  int wait() { return process_.wait(20000); }
  // Waits for each prompt in turn and answers it with a line: "" when all
  // came, else the prompt that did not and what was shown.
  std::string talk(std::initializer_list<std::pair<std::string, std::string>> steps) {
    // Stops at the first missing prompt, since further answers would land in the wrong question.
    // An empty answer sends Enter alone, which takes the default: {"[Y]? ", ""} means Y.
    for (const auto& [prompt, answer] : steps) {
      if (!wait_for(prompt)) return "no \"" + prompt + "\"; shown: " + shown();
      type(answer + "\r");
    }
    return "";
  }

  // CallerIo
  bool read_more(int timeout_ms) override { return process_.wait_for_terminal("\x01never\x01", timeout_ms) || true; }
  const std::string& shown() const override { return process_.terminal_output(); }
  // A terminal's Enter key sends a carriage return, not a newline.
  void send_line(const std::string& line) override { process_.type(line + "\r"); }

 private:
  HostProcess process_;
};

TEST(Ssh, ACallerLogsInWithThePasswordAndTheDoorSeesTheTerminalAndItsResizes) {
  SshServed served;
  served.add_user("Ann Example");
  SshCaller ann(served, "Ann Example");
  ASSERT_TRUE(ann.wait_for("password: ")) << ann.shown();
  ann.type(std::string(kPassword) + "\r");
  // TERM=xterm offers ANSI and UTF-8.
  ASSERT_TRUE(ann.wait_for("Use ANSI colour (Y/N) [Y]? ")) << ann.shown() << served.host->log();
  size_t mark = ann.mark();
  ann.type("\r");
  ASSERT_TRUE(ann.wait_for("(C/U) [U]? "));
  EXPECT_EQ(ann.since(mark), "\r\nCharacter set: C = CP437 (BBS terminals), U = UTF-8 (C/U) [U]? ");
  ann.type("\r");
  ASSERT_TRUE(ann.wait_for("probe ready"));
  mark = ann.mark();
  ann.type("hello\r");
  // The bar ends the probe's answer, so the whole line is there before it is compared. In it
  // ansi=1 comes from Enter at "[Y]? " and width=100 from the pseudo-terminal's starting size.
  ASSERT_TRUE(ann.wait_for("|"));
  EXPECT_EQ(ann.since(mark), "hello\r\nname=Ann Example ansi=1 width=100 sysop=0 line=hello|");

  ann.resize(132);
  bool resized = false;
  // The window change travels as its own message; ask until the door sees it.
  for (int attempt = 0; attempt < 20 && !resized; ++attempt) {
    // A new mark for each attempt, so the width is looked for in the latest answer and not in the
    // earlier ones that still say 100.
    mark = ann.mark();
    ann.type("again\r");
    ASSERT_TRUE(ann.wait_for("line=again|"));
    resized = ann.since(mark).find("width=132") != std::string::npos;
  }
  EXPECT_TRUE(resized) << ann.shown();

  mark = ann.mark();
  ann.type("quit\r");
  EXPECT_TRUE(ann.wait_for("calling.\r\n"));
  EXPECT_EQ(ann.since(mark), "quit\r\n\r\nGoodbye, Ann Example. Thanks for calling.\r\n");
  EXPECT_EQ(ann.wait(), 0);
  // The log is copied only once the node is free again, so that the copy holds the lines of the
  // whole call.
  ASSERT_TRUE(served.host->wait_for_log("node 1 is free"));
  std::string log = served.host->log();
  // The searches stop at the colon because the caller's port, which follows it, differs from run
  // to run.
  EXPECT_NE(log.find("ssh: Ann Example logged in from 127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find("a call from ssh 127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find("node 1: Ann Example from ssh 127.0.0.1:"), std::string::npos) << log;
  EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
}

// Over SSH as over telnet: the board's name on the greeting, and one key
// (no Enter) answers each of the host's questions.
TEST(Ssh, TheHostsQuestionsTakeOneKeyUnderTheBoardsName) {
  SshServed served({}, {"--board-name", "The Quiet Harbour"});
  served.add_user("Ann Example");
  SshCaller ann(served, "Ann Example");
  ASSERT_TRUE(ann.wait_for("password: ")) << ann.shown();
  size_t mark = ann.mark();
  ann.type(std::string(kPassword) + "\r");
  ASSERT_TRUE(ann.wait_for("Use ANSI colour (Y/N) [Y]? ")) << ann.shown() << served.host->log();
  // Compares the end alone, as the client and the host may show other text between the password
  // and the board's name.
  EXPECT_TRUE(ann.since(mark).ends_with("\r\nThe Quiet Harbour\r\n\r\nUse ANSI colour (Y/N) [Y]? ")) << ann.since(mark);
  mark = ann.mark();
  // No carriage return follows: a host that waited for a whole line would never show the next
  // question, and the wait below would time out.
  ann.type("n");
  ASSERT_TRUE(ann.wait_for("(C/U) [U]? ")) << ann.shown();
  EXPECT_EQ(ann.since(mark), "n\r\nCharacter set: C = CP437 (BBS terminals), U = UTF-8 (C/U) [U]? ");
  mark = ann.mark();
  ann.type("c");
  ASSERT_TRUE(ann.wait_for("probe ready")) << ann.shown();
  EXPECT_EQ(ann.since(mark), "c\r\nYou are on node 1.\r\nprobe ready");
  mark = ann.mark();
  ann.type("hello\r");
  ASSERT_TRUE(ann.wait_for("|"));
  // The "n" typed at the colour question has to reach the door, not just change what the host
  // itself sends.
  EXPECT_NE(ann.since(mark).find("ansi=0"), std::string::npos) << ann.since(mark);
  ann.type("quit\r");
  EXPECT_EQ(ann.wait(), 0);
}

TEST(Ssh, WhenTheHostGoesDownTheCallerIsToldAndTheClientEndsCleanly) {
  SshServed served;
  served.add_user("Ann Example");
  SshCaller ann(served, "Ann Example");
  ASSERT_EQ(ann.talk({{"password: ", kPassword}, {"[Y]? ", ""}, {"[U]? ", ""}}), "");
  ASSERT_TRUE(ann.wait_for("probe ready"));
  // A caller still logging in is let go as well.
  SshCaller late(served, "Ann Example");
  ASSERT_TRUE(late.wait_for("password: "));
  size_t mark = ann.mark();
  // At this point one caller is in the door and the other is still at the password prompt, so the
  // stop has to deal with both. The exit status of 0 shows that neither keeps the host from ending
  // in order.
  EXPECT_EQ(served.host->stop(SIGTERM), 0) << served.host->log();
  EXPECT_TRUE(ann.wait_for("Goodbye.\r\n"));
  EXPECT_EQ(ann.since(mark), "\r\nThe host is going down. Goodbye.\r\n");
  EXPECT_EQ(ann.wait(), 0);
  late.type("too late\r");  // the client notices the closed connection once it sends
  // This client never got a session whose status it could pass on, hence 255 where the caller in
  // the door got 0.
  EXPECT_EQ(late.wait(), 255);
}

TEST(Ssh, ACallerWhenEveryNodeIsBusyIsToldSoAfterLoggingInAndASecondLoginIsRefused) {
  // A single node lets one caller fill the host.
  SshServed served({}, {"--nodes", "1"});
  served.add_user("Ann Example");
  SshCaller first(served, "Ann Example");
  ASSERT_EQ(first.talk({{"password: ", kPassword}, {"[Y]? ", ""}, {"[U]? ", ""}}), "");
  ASSERT_TRUE(first.wait_for("probe ready"));
  served.add_user("Bob Builder");
  SshCaller second(served, "Bob Builder");
  // Bob can answer both terminal questions although no node is free: the busy message comes after
  // them, and the session then ends with 0, as the login itself was good.
  ASSERT_EQ(second.talk({{"password: ", kPassword}, {"[Y]? ", ""}, {"[U]? ", ""}}), "");
  ASSERT_TRUE(second.wait_for("later.\r\n")) << second.shown();
  EXPECT_NE(second.shown().find("\r\nAll nodes are busy. Please call again later.\r\n"), std::string::npos);
  EXPECT_EQ(second.wait(), 0);
  EXPECT_TRUE(served.host->wait_for_log("Bob Builder logged in, but every node is busy")) << served.host->log();
  // The account on a node cannot log in a second time.
  SshCaller again(served, "Ann Example");
  ASSERT_EQ(again.talk({{"password: ", kPassword}, {"[Y]? ", ""}, {"[U]? ", ""}}), "");
  // Both reasons to refuse hold here, as Ann is on the only node. The host has to name the one
  // that concerns her account, not the general busy message.
  EXPECT_TRUE(again.wait_for("You are already on node 1.\r\n")) << again.shown();
  EXPECT_EQ(again.wait(), 0);
  // The first caller must still be able to leave normally after the two refusals.
  first.type("quit\r");
  EXPECT_EQ(first.wait(), 0);
}

TEST(Ssh, TheUserNewRegistersThroughTheDialogInsideTheSession) {
  SshServed served;
  SshCaller caller(served, "new");
  ASSERT_TRUE(caller.wait_for("Name: ")) << caller.shown() << served.host->log();
  // Checked at the first prompt, before the dialog gets to the point where Nina chooses a password
  // of her own.
  EXPECT_EQ(caller.shown().find("password"), std::string::npos) << caller.shown();
  ASSERT_EQ(caller.talk({{"Name: ", "Nina New"},
                         {"Create it (Y/N)? ", "y"},
                         {"characters): ", kPassword},
                         {"Type it again: ", kPassword},
                         {"[Y]? ", "n"},
                         {"[U]? ", "c"}}),
            "");
  ASSERT_TRUE(caller.wait_for("probe ready"));
  caller.type("quit\r");
  EXPECT_EQ(caller.wait(), 0);
  auto listed = run_process({build_bin("vindel-host"), "user", "list", "--users", served.users()}, "");
  // The tab and "caller" after the name show the role: registering must not hand out a higher one.
  EXPECT_NE(listed.output.find("Nina New\tcaller"), std::string::npos) << listed.output;

  // With registering off, `new` is no way in.
  SshServed closed({}, {"--no-register"});
  SshCaller refused(closed, "new");
  ASSERT_TRUE(refused.wait_for("password: ")) << refused.shown();
  refused.type("anything\r");
  // Without registering, `new` is treated like a name with no account: the client asks for a
  // password and the login fails.
  EXPECT_EQ(refused.wait(), 255);
  EXPECT_EQ(refused.shown().find("Name: "), std::string::npos);
}

TEST(Ssh, AWrongPasswordOrAnUnknownNameIsRefusedAfterADelay) {
  SshServed served;
  served.add_user("Ann Example");
  // The second case uses a password that is right for Ann, so it must fail on the name. Both cases
  // expect the same wording in the log.
  struct Case {
    const char* user;
    const char* password;
    const char* logged;
  } cases[] = {
      {"Ann Example", "not-her-password", "ssh: wrong password for Ann Example from 127.0.0.1:"},
      {"Nobody Here", kPassword, "ssh: wrong password for Nobody Here from 127.0.0.1:"},
  };
  for (const Case& c : cases) {
    SshCaller caller(served, c.user);
    ASSERT_TRUE(caller.wait_for("password: ")) << c.user << caller.shown();
    caller.type(std::string(c.password) + "\r");
    EXPECT_EQ(caller.wait(), 255) << c.user;  // the client gives up after one prompt
    EXPECT_EQ(caller.shown().find("Vindel BBS"), std::string::npos) << caller.shown();
    EXPECT_TRUE(served.host->wait_for_log(c.logged)) << served.host->log();
  }
  // A mistyped password is often close to the real one, so wrong ones must stay out of the log
  // too.
  EXPECT_EQ(served.host->log().find("not-her-password"), std::string::npos);
}

TEST(Ssh, ACallerPlaysAHandOfTheRealDoorAndLeaves) {
  TempDataDir data;
  data.write_basics();
  SshServed served({build_bin("talvo"), data.prefix()});
  served.add_user("Ann Example");
  SshCaller ann(served, "Ann Example");
  // Plain, as the visit driver reads the prompts.
  ASSERT_EQ(ann.talk({{"password: ", kPassword}, {"[Y]? ", "n"}, {"[U]? ", "c"}}), "");
  // The driver knows the caller only as a CallerIo, reading through shown and read_more and typing
  // through send_line.
  testing_support::VisitOutcome visit = testing_support::drive_visit(ann);
  EXPECT_EQ(visit.failure, "");
  EXPECT_TRUE(visit.played_hand);
  EXPECT_TRUE(visit.left);
  EXPECT_TRUE(ann.wait_for("Goodbye, Ann Example. Thanks for calling.\r\n")) << ann.shown();
  EXPECT_EQ(ann.wait(), 0);
  bool stored = false;
  // The account's name has to turn up in the door's own player records, which shows that the hand
  // was played under the name used to log in.
  for (const auto& record : data.read_players()) stored = stored || std::string(record.name) == "Ann Example";
  EXPECT_TRUE(stored);
}

// The public half of the key that a client is shown, from ssh-keyscan.
std::string scanned_key(int port) {
  // ssh-keyscan puts the address before the key. Cutting from "ssh-ed25519 " to the line's end
  // drops it, so that scans of different ports can be compared. Without a key the result is empty.
  auto scan = run_process({"ssh-keyscan", "-p", std::to_string(port), "-t", "ed25519", "127.0.0.1"}, "");
  size_t at = scan.output.find("ssh-ed25519 ");
  return at == std::string::npos ? "" : scan.output.substr(at, scan.output.find('\n', at) - at);
}

TEST(Ssh, TheHostKeyIsMadeOnceOwnerOnlyAndKeptAcrossRestarts) {
  TempDataDir dir;
  const std::string key = dir.file_path("ssh-host-key");
  // Each call starts a host on the same key file and users file but on newly picked ports.
  auto serve = [&] {
    return std::make_unique<HostProcess>(std::vector<std::string>{
        build_bin("vindel-host"), "serve", "--port", "0", "--ssh-port", "0", "--host-key", key, "--users",
        dir.file_path("users.db"), "--", build_bin("probe_door")});
  };
  std::string first;
  {
    auto host = serve();
    int port = ssh_port_of(*host);
    ASSERT_GT(port, 0) << host->log();
    first = scanned_key(port);
    EXPECT_EQ(host->stop(SIGTERM), 0);
  }
  struct stat status {};
  ASSERT_EQ(stat(key.c_str(), &status), 0);
  // The mask drops the file type bits from the mode, leaving the permissions: read and write for
  // the owner, nothing for others.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // An empty `first` would make the prefix comparison below pass without comparing anything.
  ASSERT_NE(first, "");
  auto derived = run_process({"ssh-keygen", "-y", "-f", key}, "");
  // ssh-keygen derives the public key from the private file and may add a comment after it, so
  // only the length of the scanned key is compared.
  EXPECT_EQ(derived.output.substr(0, first.size()), first);
  {
    auto host = serve();
    int port = ssh_port_of(*host);
    ASSERT_GT(port, 0) << host->log();
    // A changed key would make clients that remember the old one warn or refuse, so the second
    // start has to load the file, not replace it.
    EXPECT_EQ(scanned_key(port), first);
    EXPECT_EQ(host->stop(SIGTERM), 0);
  }
  // A key that others may read is no secret: refused, not used.
  chmod(key.c_str(), 0644);
  auto host = serve();
  // The host has to end by itself with 1, so no port is waited for here.
  EXPECT_EQ(host->wait(), 1);
  EXPECT_TRUE(host->wait_for_log("may be read or written by others")) << host->log();
}

}  // namespace
