// Callers who attack `vindel-host serve`, each through the real host: they
// flood it with keys while reading nothing, hold sockets open without a
// word, guess passwords and hang up to guess again, make accounts by the
// dozen, or log in twice. After each attack the host is alive, its memory
// is bounded (resident memory read from /proc, against a generous bound:
// before the bounds one flood grew it to gigabytes), and a real caller from
// another address is still served. Every loopback address (127.0.0.0/8) is
// another caller's address here.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/access/served_host.h"
#include "tests/support/run_process.h"
#include "tests/telnet/telnet_test_client.h"

namespace {

using testing_support::build_bin;
using testing_support::connect_from;
using testing_support::ServedHost;
using testing_support::TelnetTestClient;

constexpr const char* kAnnPassword = "ann-secret-1";
constexpr const char* kBobPassword = "bob-secret-2";
// A sanitizer's build keeps up to 256 MiB of freed memory in quarantine.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kMemoryBoundKib = 768 * 1024;
#else
constexpr long kMemoryBoundKib = 256 * 1024;
#endif

// The masked echo of a password.
std::string stars(const std::string& password) { return std::string(password.size(), '*'); }

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sends `unit` again and again on `fd` and reads nothing, until the host
// has taken nothing more for two seconds or `most` bytes have gone; the
// bytes sent.
size_t flood(int fd, const std::string& unit, size_t most) {
  std::string chunk;
  while (chunk.size() < 64 * 1024) chunk += unit;
  size_t sent = 0;
  while (sent < most) {
    pollfd ready{fd, POLLOUT, 0};
    if (poll(&ready, 1, 2000) <= 0) break;  // the host stopped reading
    ssize_t count = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      break;  // the host ended the call
    }
    sent += static_cast<size_t>(count);
  }
  return sent;
}

// A caller from `from` logs in and the probe door answers a line.
std::string real_caller_is_served(const ServedHost& host, const std::string& name, const std::string& password,
                                  const std::string& from) {
  TelnetTestClient caller(host.port, {.from = from});
  if (std::string failed = testing_support::log_in(caller, name, password); !failed.empty()) return failed;
  if (!caller.wait_for("probe ready", 30000)) return "no door; shown: " + caller.pending();
  caller.send_line("still here");
  if (!caller.wait_for("line=still here|", 30000)) return "no answer; shown: " + caller.pending();
  return "";
}

void expect_alive_and_bounded(const ServedHost& host) {
  EXPECT_EQ(kill(host.process->pid(), 0), 0);
  const long kib = host.resident_kib();
  EXPECT_GT(kib, 0) << host.process->log();
  EXPECT_LT(kib, kMemoryBoundKib);
}

struct Flood {
  const char* what;
  bool logged_in;      // the flood comes from a caller in the door
  std::string before;  // typed first, once
  std::string unit;    // then this, for ever, reading nothing
};

TEST(HostileCallers, FloodsFromACallerWhoReadsNothingStayBounded) {
  for (const Flood& attack : std::vector<Flood>{
           {"Enter at the name prompt (an echo and a prompt each)", false, "", "\r"},
           {"a name without an account, its question answered with it again", false, "", "Newcomer\r\n"},
           {"lines to a door that answers each", true, "", "a line\r\n"},
           {"lines to a door that reads none", true, "hold\r\n", "a line\r\n"},
       }) {
    SCOPED_TRACE(attack.what);
    ServedHost host({build_bin("probe_door")}, {"--nodes", "2"});
    ASSERT_EQ(host.add_user("Ann Example", kAnnPassword), 0);
    ASSERT_EQ(host.add_user("Bob Builder", kBobPassword), 0);
    std::unique_ptr<TelnetTestClient> attacker;
    int fd = -1;
    if (attack.logged_in) {
      attacker = std::make_unique<TelnetTestClient>(host.port);
      ASSERT_EQ(testing_support::log_in(*attacker, "Ann Example", kAnnPassword), "");
      ASSERT_TRUE(attacker->wait_for("probe ready", 30000));
      attacker->send_raw(attack.before);
      fd = attacker->descriptor();
    } else {
      fd = connect_from("127.0.0.1", host.port);
    }
    // Unbounded, this much input makes the host queue over 400 MiB.
    const size_t sent = flood(fd, attack.unit, 64u << 20);
    EXPECT_LT(sent, 64u << 20) << "the host took everything";
    expect_alive_and_bounded(host);
    EXPECT_EQ(real_caller_is_served(host, "Bob Builder", kBobPassword, "127.0.0.2"), "");
    if (!attack.logged_in) close(fd);
  }
}

TEST(HostileCallers, IdleSocketsFromOneAddressKeepNoRealCallerOut) {
  ServedHost host({build_bin("probe_door")}, {"--nodes", "1"});
  ASSERT_EQ(host.add_user("Ann Example", kAnnPassword), 0);
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) idle.push_back(connect_from("127.0.0.1", host.port));
  EXPECT_TRUE(host.process->wait_for_log("3 calls from that address are logging in"));
  EXPECT_EQ(real_caller_is_served(host, "Ann Example", kAnnPassword, "127.0.0.2"), "");
  expect_alive_and_bounded(host);
  for (int fd : idle) close(fd);
}

TEST(HostileCallers, AFullLoginPoolMakesRoomForANewCallerOnlyFromASilentLogin) {
  ServedHost host({build_bin("probe_door")}, {"--login-pool", "4", "--per-address", "0"});
  ASSERT_EQ(host.add_user("Ann Example", kAnnPassword), 0);
  std::vector<int> silent;
  for (int i = 0; i < 4; ++i) {
    const std::string from = "127.0.0." + std::to_string(10 + i);
    silent.push_back(connect_from(from, host.port));
    ASSERT_TRUE(host.process->wait_for_log("a call from " + from + ":"));
  }
  {
    TelnetTestClient early(host.port, {.from = "127.0.0.2"});
    EXPECT_TRUE(early.wait_closed());
    EXPECT_EQ(early.take(), "\r\nToo many callers are logging in. Please call again in a minute.\r\n");
  }
  // Once a login has been silent for 10 seconds it gives way.
  std::this_thread::sleep_for(std::chrono::seconds(11));
  EXPECT_EQ(real_caller_is_served(host, "Ann Example", kAnnPassword, "127.0.0.3"), "");
  EXPECT_TRUE(host.process->wait_for_log("ended to make room in the full login pool"));
  for (int fd : silent) close(fd);
}

TEST(HostileCallers, KeysDoNotMoveTheLoginDeadline) {
  ServedHost host({build_bin("probe_door")}, {"--login-time", "3"});
  TelnetTestClient slow(host.port);
  ASSERT_TRUE(slow.wait_for("Name: "));
  slow.take();
  const auto start = std::chrono::steady_clock::now();
  while (!slow.closed() && seconds_since(start) < 30) {
    slow.send_raw("a");
    slow.read_more(300);
  }
  EXPECT_TRUE(slow.closed());
  EXPECT_TRUE(slow.pending().ends_with("\r\nThe time to log in is over. Goodbye.\r\n")) << slow.pending();
  EXPECT_TRUE(host.process->wait_for_log("the time to log in is over"));
}

// One guess per call, each call from another address, as an attacker who
// redials would; returns how long the answer took, and what was shown.
double guess_once(const ServedHost& host, const std::string& from, const std::string& name,
                  const std::string& password, std::string& shown) {
  TelnetTestClient caller(host.port, {.from = from});
  EXPECT_TRUE(caller.wait_for("Name: "));
  caller.send_line(name);
  EXPECT_TRUE(caller.wait_for("Password: "));
  caller.take();
  const auto start = std::chrono::steady_clock::now();
  caller.send_line(password);
  while (!caller.pending().ends_with("Name: ") && !caller.pending().ends_with("]? ") && !caller.closed()) {
    if (!caller.read_more(60000) || seconds_since(start) > 60) break;
  }
  const double took = seconds_since(start);
  shown = caller.take();
  return took;
}

TEST(HostileCallers, RedialledGuessesWaitLongerThenHoldTheAccountAcrossRestartsUntilUnlocked) {
  ServedHost host({build_bin("probe_door")}, {"--hold-after", "3"});
  ASSERT_EQ(host.add_user("Ann Example", kAnnPassword), 0);
  std::string shown;
  std::vector<double> waits;
  for (int call = 0; call < 3; ++call) {
    const std::string guess = "guess-" + std::to_string(call);
    waits.push_back(guess_once(host, "127.0.0." + std::to_string(10 + call), "Ann Example", guess, shown));
    EXPECT_EQ(shown, stars(guess) + "\r\nWrong password.\r\nName: ") << call;
  }
  // The delay grows across calls: at least 1, 2 and 4 seconds.
  EXPECT_GE(waits[0], 0.9);
  EXPECT_GE(waits[1], 1.9);
  EXPECT_GE(waits[2], 3.9);
  EXPECT_TRUE(host.process->wait_for_log("logins to Ann Example are held for 15 minutes after 3 wrong passwords"));

  const std::string held =
      stars(kAnnPassword) + "\r\nToo many wrong passwords were given for Ann Example. Please call again later.\r\nGoodbye.\r\n";
  guess_once(host, "127.0.0.20", "Ann Example", kAnnPassword, shown);  // even the right one
  EXPECT_EQ(shown, held);
  // The hold is in the user database: a restart keeps it.
  ASSERT_EQ(host.process->stop(SIGTERM), 0);
  host.start();
  guess_once(host, "127.0.0.21", "Ann Example", kAnnPassword, shown);
  EXPECT_EQ(shown, held);

  auto unlock = testing_support::run_process(
      {build_bin("vindel-host"), "user", "unlock", "Ann Example", "--users", host.users()}, "");
  EXPECT_EQ(unlock.exit_code, 0) << unlock.error;
  EXPECT_NE(unlock.error.find("logins to Ann Example are no longer held"), std::string::npos) << unlock.error;
  auto unknown = testing_support::run_process(
      {build_bin("vindel-host"), "user", "unlock", "Nobody", "--users", host.users()}, "");
  EXPECT_EQ(unknown.exit_code, 1);
  // Right, after the unlock: the same minimum time as any first answer.
  const double right = guess_once(host, "127.0.0.22", "Ann Example", kAnnPassword, shown);
  EXPECT_GE(right, 0.9);
  EXPECT_TRUE(shown.ends_with("Use ANSI colour (Y/N) [Y]? ")) << shown;
}

TEST(HostileCallers, GuessesAtManyNamesFromOneAddressHoldThatAddressOnly) {
  ServedHost host({build_bin("probe_door")}, {"--hold-after", "3", "--no-register"});
  ASSERT_EQ(host.add_user("Ann Example", kAnnPassword), 0);
  std::string shown;
  for (const char* name : {"Ann Example", "Sysop", "Bob"}) guess_once(host, "127.0.0.30", name, "guess-it", shown);
  EXPECT_TRUE(host.process->wait_for_log("logins from 127.0.0.30 are held for 15 minutes after 3 wrong passwords"));
  guess_once(host, "127.0.0.30", "Ann Example", kAnnPassword, shown);
  EXPECT_EQ(shown, stars(kAnnPassword) +
                       "\r\nToo many wrong passwords came from your address. Please call again later.\r\nGoodbye.\r\n");
  EXPECT_EQ(real_caller_is_served(host, "Ann Example", kAnnPassword, "127.0.0.31"), "");
}

// Makes an account over telnet from `from`; what the host answered to "y".
std::string register_from(const ServedHost& host, const std::string& from, const std::string& name) {
  TelnetTestClient caller(host.port, {.from = from});
  EXPECT_TRUE(caller.wait_for("Name: "));
  caller.send_line(name);
  EXPECT_TRUE(caller.wait_for("Create it (Y/N)? "));
  caller.take();
  caller.send_line("y");
  caller.read_more(10000);
  while (!caller.pending().ends_with(": ") && !caller.closed()) caller.read_more(10000);
  std::string answer = caller.take();
  if (answer.find("Choose a password") == std::string::npos) return answer;
  caller.send_line("new-secret-1");
  EXPECT_TRUE(caller.wait_for("Type it again: "));
  caller.send_line("new-secret-1");
  EXPECT_TRUE(caller.wait_for("Use ANSI colour", 60000)) << caller.pending();
  return answer;
}

TEST(HostileCallers, AnAddressMakesOnlySoManyAccountsAnHour) {
  ServedHost host({build_bin("probe_door")}, {"--registrations-per-hour", "2"});
  const std::string offered = "y\r\nChoose a password (6 or more characters): ";
  EXPECT_EQ(register_from(host, "127.0.0.40", "First One"), offered);
  EXPECT_EQ(register_from(host, "127.0.0.40", "Second One"), offered);
  EXPECT_EQ(register_from(host, "127.0.0.40", "Third One"),
            "y\r\nSorry, no more accounts can be made from your address for now.\r\nName: ");
  EXPECT_EQ(register_from(host, "127.0.0.41", "Third One"), offered);
  auto list = testing_support::run_process({build_bin("vindel-host"), "user", "list", "--users", host.users()}, "");
  EXPECT_EQ(std::count(list.output.begin(), list.output.end(), '\n'), 3) << list.output;
}

TEST(HostileCallers, AnAccountOnANodeLogsInNoSecondTime) {
  ServedHost host({build_bin("probe_door")}, {"--nodes", "2"});
  ASSERT_EQ(host.add_user("Ann Example", kAnnPassword), 0);
  TelnetTestClient first(host.port);
  ASSERT_EQ(testing_support::log_in(first, "Ann Example", kAnnPassword), "");
  ASSERT_TRUE(first.wait_for("probe ready", 30000));
  TelnetTestClient second(host.port, {.from = "127.0.0.2"});
  ASSERT_TRUE(second.wait_for("Name: "));
  second.send_line("Ann Example");
  ASSERT_TRUE(second.wait_for("Password: "));
  second.take();
  second.send_line(kAnnPassword);
  ASSERT_TRUE(second.wait_for("Name: ", 60000)) << second.pending();
  EXPECT_EQ(second.take(), stars(kAnnPassword) + "\r\nYou are already on node 1.\r\nName: ");
  EXPECT_TRUE(host.process->wait_for_log("Ann Example is already on node 1: a second login refused"));
  first.send_line("hello");
  EXPECT_TRUE(first.wait_for("line=hello|"));  // the first call goes on
}

// Every region of the process's memory that it may write, read through
// /proc/PID/mem; "" when that cannot be read. Regions over 1 GiB (the
// reserved ranges of a sanitizer's allocator) are left out.
std::string writable_memory(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::ifstream mem("/proc/" + std::to_string(pid) + "/mem", std::ios::binary);
  std::string all;
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, mode;
    fields >> range >> mode;
    if (mode.size() < 2 || mode[1] != 'w') continue;
    unsigned long start = std::stoul(range.substr(0, range.find('-')), nullptr, 16);
    unsigned long end = std::stoul(range.substr(range.find('-') + 1), nullptr, 16);
    if (end - start > (1ul << 30)) continue;
    std::string region(end - start, '\0');
    mem.clear();
    mem.seekg(static_cast<std::streamoff>(start));
    mem.read(region.data(), static_cast<std::streamsize>(region.size()));
    region.resize(static_cast<size_t>(mem.gcount()));
    all += region;
  }
  return all;
}

TEST(HostileCallers, NoPasswordStaysInTheHostsMemoryAndItDumpsNoCore) {
  ServedHost host({build_bin("probe_door")});
  ASSERT_EQ(host.add_user("Ann Example", kAnnPassword), 0);
  EXPECT_NE(host.proc_line("limits", "Max core file size").find(" 0 "), std::string::npos)
      << host.proc_line("limits", "Max core file size");
  const std::string guess = "Guess-Word-77";
  {
    // A guess as the last thing a call sends.
    TelnetTestClient guesser(host.port);
    ASSERT_TRUE(guesser.wait_for("Name: "));
    guesser.send_line("Ann Example");
    ASSERT_TRUE(guesser.wait_for("Password: "));
    guesser.send_line(guess);
    ASSERT_TRUE(guesser.wait_for("Wrong password.\r\nName: ", 60000));
  }
  {
    TelnetTestClient caller(host.port);
    ASSERT_EQ(testing_support::log_in(caller, "Ann Example", kAnnPassword), "");
    ASSERT_TRUE(caller.wait_for("probe ready", 30000));
    caller.hang_up();
  }
  ASSERT_TRUE(host.process->wait_for_log("node 1 is free"));
  const std::string memory = writable_memory(host.process->pid());
  if (memory.empty()) GTEST_SKIP() << "the host's memory cannot be read here (not root)";
  // The account's name is in the heap: a scan that cannot see it (a
  // sanitizer's heap) proves nothing.
  if (memory.find("Ann Example") == std::string::npos) GTEST_SKIP() << "the scan does not reach the host's heap";
  EXPECT_EQ(memory.find(guess), std::string::npos);
  EXPECT_EQ(memory.find(kAnnPassword), std::string::npos);
}

}  // namespace
