// Passwords guessed at once, each on a connection of its own, through the
// real `vindel-host serve`: from one address or from many, by telnet or by
// SSH, to one host or to two that share a user database (a file, or a
// PostgreSQL server's database). However many come
// together, no more than --hold-after wrong ones are checked before the
// hold, the right password sent among them is refused as held, and once
// the hold has ended the right password logs in again; while callers who
// give their right passwords at once, more of them than --hold-after, all
// get in.
//
// Each burst is 15 (or 63) wrong passwords sent together and, a moment
// later, the right one: by then the wrong ones are in the host, their
// hashes still being worked on. Last, a user database written before
// checks under way were counted keeps its holds.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/accounts/account_store.h"
#include "tests/access/served_host.h"
#include "tests/support/run_process.h"
#include "tests/support/temp_data_dir.h"
#include "tests/support/user_database.h"
#include "tests/telnet/host_process.h"
#include "tests/telnet/telnet_test_client.h"

namespace {

using testing_support::build_bin;
using testing_support::HostProcess;
using testing_support::ServedHost;
using testing_support::TelnetTestClient;

constexpr const char* kName = "Ann Example";
constexpr const char* kPassword = "ann-secret-1";
constexpr int kHoldAfter = 10;

// How long the wrong passwords of a burst are given to reach the host
// before the right one is sent.
constexpr auto kHeadStart = std::chrono::milliseconds(300);

std::string stars(const std::string& password) { return std::string(password.size(), '*'); }

std::string wrong_shown(const std::string& password) { return stars(password) + "\r\nWrong password.\r\nName: "; }

// The answers to a password that is refused as held.
bool held_shown(const std::string& shown, const std::string& password) {
  return shown == stars(password) + "\r\nToo many wrong passwords were given for " + kName +
                      ". Please call again later.\r\nGoodbye.\r\n" ||
         shown == stars(password) +
                      "\r\nToo many wrong passwords came from your address. Please call again later.\r\nGoodbye.\r\n";
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The account's tally of wrong passwords as the user database holds it.
host::LoginTally account_tally(const std::string& users) {
  host::AccountStore store(users);
  return store.tally(host::TallyKind::kAccountFailures, host::fold_account_name(kName));
}

struct Guess {
  std::string from;      // the caller's loopback address
  std::string password;  // the last guess of a burst is the right one
  std::string name = kName;
};

// `wrong` wrong passwords, then the right one, each from from(i).
template <typename From>
std::vector<Guess> burst(int wrong, From from) {
  std::vector<Guess> guesses;
  for (int i = 0; i < wrong; ++i) guesses.push_back({from(i), "guess-" + std::to_string(i)});
  guesses.push_back({from(wrong), kPassword});
  return guesses;
}

// Every guess over telnet at once, caller i to ports[i % ports.size()]: the
// wrong ones together, the right one after kHeadStart. What each caller was
// shown after its password, in the order of `guesses`.
std::vector<std::string> guess_by_telnet(const std::vector<int>& ports, const std::vector<Guess>& guesses) {
  std::vector<std::unique_ptr<TelnetTestClient>> callers;
  for (size_t i = 0; i < guesses.size(); ++i) {
    callers.push_back(std::make_unique<TelnetTestClient>(ports[i % ports.size()],
                                                         TelnetTestClient::Options{.from = guesses[i].from}));
  }
  for (size_t i = 0; i < guesses.size(); ++i) {
    EXPECT_TRUE(callers[i]->wait_for("Name: ")) << callers[i]->pending();
    callers[i]->send_line(guesses[i].name);
  }
  for (auto& caller : callers) {
    EXPECT_TRUE(caller->wait_for("Password: ")) << caller->pending();
    caller->take();
  }
  for (size_t i = 0; i + 1 < guesses.size(); ++i) callers[i]->send_line(guesses[i].password);
  std::this_thread::sleep_for(kHeadStart);
  callers.back()->send_line(guesses.back().password);
  std::vector<std::string> shown;
  for (auto& caller : callers) {
    const auto start = std::chrono::steady_clock::now();
    while (!caller->pending().ends_with("Name: ") && !caller->pending().ends_with("]? ") && !caller->closed() &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
      caller->read_more(1000);
    }
    shown.push_back(caller->take());
  }
  return shown;
}

// How many callers were told that their password was wrong; every other
// one, the right one too, must have been refused as held.
int told_wrong(const std::vector<Guess>& guesses, const std::vector<std::string>& shown) {
  int wrong = 0;
  for (size_t i = 0; i < guesses.size(); ++i) {
    if (guesses[i].password != kPassword && shown[i] == wrong_shown(guesses[i].password)) {
      ++wrong;
    } else if (!held_shown(shown[i], guesses[i].password)) {
      ADD_FAILURE() << "guess " << i << " from " << guesses[i].from << " was shown: " << shown[i];
    }
  }
  return wrong;
}

// True once one of the hosts has logged `text` (within 10 seconds).
bool logged_by_either(HostProcess& one, HostProcess& other, const std::string& text) {
  for (int tries = 0; tries < 20; ++tries) {
    if (one.wait_for_log(text, 250) || other.wait_for_log(text, 250)) return true;
  }
  return false;
}

// The host's log once the lines it wrote with the answers just shown have
// been read off its standard error too.
std::string log_after_answers(const HostProcess& host) {
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return host.log();
}

TEST(ParallelGuesses, SixteenFromOneAddressCheckTenAndTheRightOneWorksOnlyOnceTheHoldHasEnded) {
  ServedHost host({build_bin("probe_door")},
                  {"--hold-after", std::to_string(kHoldAfter), "--hold-minutes", "1", "--per-address", "0"});
  ASSERT_EQ(host.add_user(kName, kPassword), 0);
  const std::vector<Guess> guesses = burst(15, [](int) { return std::string("127.0.0.20"); });
  const std::vector<std::string> shown = guess_by_telnet({host.port}, guesses);
  const int wrong = told_wrong(guesses, shown);
  EXPECT_LE(wrong, kHoldAfter);
  EXPECT_TRUE(held_shown(shown.back(), kPassword)) << shown.back();

  ASSERT_TRUE(host.process->wait_for_log("logins to Ann Example are held for 1 minute after 10 wrong passwords"));
  const auto held_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(host.process->wait_for_log("logins from 127.0.0.20 are held for 1 minute after 10 wrong passwords"));
  const std::string log = log_after_answers(*host.process);
  EXPECT_EQ(occurrences(log, "wrong password for Ann Example ("), static_cast<size_t>(wrong)) << log;
  EXPECT_EQ(occurrences(log, "logins to Ann Example are held"), 1u) << log;
  EXPECT_EQ(occurrences(log, "logins from 127.0.0.20 are held"), 1u) << log;
  EXPECT_EQ(account_tally(host.users()).count, kHoldAfter);

  // The hold is a minute, counted in whole seconds.
  std::this_thread::sleep_until(held_at + std::chrono::seconds(62));
  TelnetTestClient caller(host.port, {.from = "127.0.0.20"});
  EXPECT_EQ(testing_support::log_in(caller, kName, kPassword), "");
  EXPECT_EQ(account_tally(host.users()).count, 0);
}

class TwoHostsGuessed : public testing_support::OnEachUserDatabase {};
TALVO_ON_EACH_USER_DATABASE(TwoHostsGuessed);

TEST_P(TwoHostsGuessed, SixtyFourFromAsManyAddressesCheckNoMoreThanTen) {
  const std::vector<std::string> options = {"--hold-after", std::to_string(kHoldAfter), "--login-pool", "100"};
  // Each host of a board has a name of its own.
  std::vector<std::string> first_options = options;
  first_options.insert(first_options.end(), {"--host-name", "bbs1"});
  ServedHost first({build_bin("probe_door")}, first_options, {}, on_postgres() ? new_database() : "");
  ASSERT_EQ(first.add_user(kName, kPassword), 0);
  std::vector<std::string> argv = {build_bin("vindel-host"), "serve", "--port", "0", "--users", first.users(),
                                   "--idle", "0", "--host-name", "bbs2"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"--", build_bin("probe_door")});
  HostProcess second(argv);
  const int second_port = second.wait_for_port();
  ASSERT_GT(second_port, 0) << second.log();

  const std::vector<Guess> guesses = burst(63, [](int i) { return "127.0.1." + std::to_string(10 + i); });
  const std::vector<std::string> shown = guess_by_telnet({first.port, second_port}, guesses);
  EXPECT_LE(told_wrong(guesses, shown), kHoldAfter);
  EXPECT_TRUE(held_shown(shown.back(), kPassword)) << shown.back();

  ASSERT_TRUE(logged_by_either(*first.process, second, "logins to Ann Example are held"));
  const std::string logs = log_after_answers(*first.process) + second.log();
  EXPECT_EQ(occurrences(logs, "logins to Ann Example are held for 15 minutes after 10 wrong passwords"), 1u) << logs;
  EXPECT_EQ(occurrences(logs, "logins to Ann Example are held"), 1u) << logs;
  EXPECT_EQ(occurrences(logs, "logins from "), 0u) << logs;
  const host::LoginTally stored = account_tally(first.users());
  EXPECT_EQ(stored.count, kHoldAfter);
  EXPECT_EQ(stored.checking, 0);
  EXPECT_GT(stored.held_until, static_cast<int64_t>(std::time(nullptr)));
}

TEST(ParallelGuesses, RightPasswordsFromOneAddressAtOnceAllGetInBeyondTheHoldsCount) {
  ServedHost host({build_bin("probe_door")}, {"--hold-after", "3", "--per-address", "0"});
  std::vector<Guess> logins;
  for (int i = 0; i < 8; ++i) {
    const std::string name = "Caller " + std::to_string(i + 1);
    ASSERT_EQ(host.add_user(name, kPassword), 0);
    logins.push_back({"127.0.0.30", kPassword, name});
  }
  for (const std::string& shown : guess_by_telnet({host.port}, logins)) {
    EXPECT_TRUE(shown.ends_with("Use ANSI colour (Y/N) [Y]? ")) << shown;
  }
  EXPECT_EQ(occurrences(host.process->log(), " are held "), 0u) << host.process->log();
}

// The SSH port of a served host, from its "ssh: listening on ... port N".
int ssh_port_of(HostProcess& host) {
  if (!host.wait_for_log("ssh: listening on ")) return -1;
  const std::string log = host.log();
  const size_t at = log.find(" port ", log.find("ssh: listening on "));
  return at == std::string::npos ? -1 : std::atoi(log.c_str() + at + 6);
}

// The OpenSSH client on a pseudo-terminal, asking for one password only.
std::unique_ptr<HostProcess> ssh_caller(const testing_support::TempDataDir& dir, int port) {
  return std::make_unique<HostProcess>(
      std::vector<std::string>{"env", "TERM=xterm", "ssh", "-F", "/dev/null", "-p", std::to_string(port), "-l", kName,
                               "-o", "StrictHostKeyChecking=no", "-o",
                               "UserKnownHostsFile=" + dir.file_path("known_hosts"), "-o",
                               "GlobalKnownHostsFile=/dev/null", "-o", "PubkeyAuthentication=no", "-o",
                               "NumberOfPasswordPrompts=1", "-o", "LogLevel=ERROR", "127.0.0.1"},
      HostProcess::Options{.terminal = true, .inherit_fds = {}, .stdin_text = ""});
}

TEST(ParallelGuesses, SixteenOverSshFromOneAddressCheckTenAndRefuseTheRightOne) {
  testing_support::TempDataDir dir;
  const std::string users = dir.file_path("users.db");
  HostProcess host({build_bin("vindel-host"), "serve", "--port", "0", "--ssh-port", "0", "--host-key",
                    dir.file_path("ssh-host-key"), "--users", users, "--hold-after", std::to_string(kHoldAfter),
                    "--per-address", "0", "--", build_bin("probe_door")});
  const int port = ssh_port_of(host);
  ASSERT_GT(port, 0) << host.log();
  ASSERT_EQ(testing_support::run_process({build_bin("vindel-host"), "user", "add", kName, "--users", users},
                                         std::string(kPassword) + "\n")
                .exit_code,
            0);

  std::vector<std::unique_ptr<HostProcess>> callers;
  for (int i = 0; i < 16; ++i) callers.push_back(ssh_caller(dir, port));
  for (auto& caller : callers) ASSERT_TRUE(caller->wait_for_terminal("password: ", 20000)) << caller->terminal_output();
  for (int i = 0; i < 15; ++i) callers[i]->type("guess-" + std::to_string(i) + "\r");
  std::this_thread::sleep_for(kHeadStart);
  callers.back()->type(std::string(kPassword) + "\r");
  for (auto& caller : callers) EXPECT_EQ(caller->wait(60000), 255) << caller->terminal_output();
  EXPECT_EQ(callers.back()->terminal_output().find("Use ANSI colour"), std::string::npos)
      << callers.back()->terminal_output();

  ASSERT_TRUE(host.wait_for_log("logins to Ann Example are held"));
  const std::string log = log_after_answers(host);
  EXPECT_EQ(log.find("ssh: Ann Example logged in"), std::string::npos) << log;
  EXPECT_EQ(occurrences(log, "logins to Ann Example are held for 15 minutes after 10 wrong passwords"), 1u) << log;
  EXPECT_EQ(occurrences(log, "logins to Ann Example are held"), 1u) << log;
  EXPECT_EQ(occurrences(log, "logins from 127.0.0.1 are held"), 1u) << log;
  EXPECT_EQ(account_tally(users).count, kHoldAfter);
}

// A user database as hosts wrote it before they counted checks under way,
// holding logins to the account for an hour.
void write_older_database(const std::string& path) {
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
  };
  sqlite3* opened = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &opened), SQLITE_OK) << path;
  std::unique_ptr<sqlite3, Close> db(opened);
  const int64_t now = std::time(nullptr);
  const std::string sql =
      "CREATE TABLE login_tallies (kind INTEGER NOT NULL, key TEXT NOT NULL, count INTEGER NOT NULL,"
      " last INTEGER NOT NULL, held_until INTEGER NOT NULL, PRIMARY KEY (kind, key));"
      "INSERT INTO login_tallies VALUES (0, 'ANN EXAMPLE', 10, " + std::to_string(now) + ", " +
      std::to_string(now + 3600) + ")";
  ASSERT_EQ(sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db.get());
}

// What a telnet caller is shown after giving the right password.
std::string right_password_shown(int port) {
  TelnetTestClient caller(port, {.from = "127.0.0.50"});
  EXPECT_TRUE(caller.wait_for("Name: "));
  caller.send_line(kName);
  EXPECT_TRUE(caller.wait_for("Password: "));
  caller.take();
  caller.send_line(kPassword);
  while (!caller.pending().ends_with("Goodbye.\r\n") && !caller.pending().ends_with("]? ") && !caller.closed()) {
    if (!caller.read_more(60000)) break;
  }
  return caller.take();
}

TEST(OlderUserDatabase, KeepsItsHoldsOnceBroughtUpToDate) {
  testing_support::TempDataDir dir;
  const std::string users = dir.file_path("users.db");
  write_older_database(users);
  // The first program to open the file brings it up to date, the next
  // finds it so.
  auto add = testing_support::run_process({build_bin("vindel-host"), "user", "add", kName, "--users", users},
                                          std::string(kPassword) + "\n");
  ASSERT_EQ(add.exit_code, 0) << add.error;
  HostProcess host({build_bin("vindel-host"), "serve", "--port", "0", "--users", users, "--idle", "0", "--",
                    build_bin("probe_door")});
  const int port = host.wait_for_port();
  ASSERT_GT(port, 0) << host.log();
  EXPECT_TRUE(held_shown(right_password_shown(port), kPassword));

  auto unlock = testing_support::run_process({build_bin("vindel-host"), "user", "unlock", kName, "--users", users}, "");
  EXPECT_EQ(unlock.exit_code, 0) << unlock.error;
  EXPECT_TRUE(right_password_shown(port).ends_with("Use ANSI colour (Y/N) [Y]? "));
}

}  // namespace
