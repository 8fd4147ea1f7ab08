// Sixteen telnet callers at once on one `vindel-host serve` with sixteen
// nodes, each in a real door process on one data directory, round after
// round: every caller logs in, plays hands, looks at the top ten (T), and
// all sixteen leave with E at the same moment. After every round the player
// file holds every caller's record exactly once, in standings order, with
// the hands of every visit so far and the balance the caller is greeted
// with next time; the top-ten list is whole; no temporary file is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "game/top_ten.h"
#include "tests/support/run_process.h"
#include "tests/support/temp_data_dir.h"
#include "tests/telnet/host_process.h"
#include "tests/telnet/telnet_test_client.h"
#include "tests/telnet/visit_driver.h"

namespace {

using testing_support::build_bin;
using testing_support::HostProcess;
using testing_support::TelnetTestClient;
using testing_support::TempDataDir;

constexpr int kCallers = 16;
constexpr int kRounds = 25;
constexpr int kHandsPerVisit = 2;
constexpr const char* kPassword = "load-test-pw";

const std::string kPressEnter = "Press [ENTER] to Continue...";
const std::string kMenu = "<P>lay   <T>op Ten   <E>xit";
const std::string kBet = "<B>et  <R>aise  <S>kip  <H>elp";
const std::string kSettled = "Card three is ";

std::string caller_name(int caller) { return "Load Caller " + std::to_string(caller + 1); }

size_t count_of(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// What one caller's visit showed, and where it went wrong.
struct Visit {
  std::string shown;
  std::string failure;
  int hands = 0;  // settled hands
  long greeted_balance = -999999;
};

// Reads until one of the prompts comes after `cursor`; returns it (null on
// failure, with `visit.failure` set).
const std::string* next_prompt(TelnetTestClient& client, size_t& cursor, Visit& visit) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const std::string& shown = client.shown();
    const auto [prompt, best] = testing_support::earliest_prompt(shown, cursor, {&kPressEnter, &kMenu, &kBet});
    if (prompt != nullptr) {
      visit.hands += static_cast<int>(count_of(shown.substr(cursor, best - cursor), kSettled));
      cursor = best + prompt->size();
      return prompt;
    }
    if (std::chrono::steady_clock::now() > deadline || !client.read_more(200)) {
      visit.failure = "no prompt came; last shown: " + shown.substr(cursor);
      return nullptr;
    }
  }
}

// One caller's whole visit. Every caller meets the others at `leave` before
// its E, so that all leave at the same moment; a caller that fails drops out
// of the meeting instead.
Visit play_visit(int port, const std::string& name, std::barrier<>& leave) {
  Visit visit;
  TelnetTestClient client(port, {.terminal_type = "ansi", .columns = 80, .rows = 24});
  auto fail = [&](const std::string& why) {
    visit.failure = why + "; shown: " + client.pending();
    leave.arrive_and_drop();
    return visit;
  };
  if (std::string failed = testing_support::log_in(client, name, kPassword); !failed.empty()) return fail(failed);

  size_t cursor = client.shown().size();
  bool playing = false;
  bool looked_at_top_ten = false;
  for (;;) {
    const std::string* prompt = next_prompt(client, cursor, visit);
    if (prompt == nullptr) return fail("stuck");
    if (prompt == &kPressEnter) {
      client.send_line("");
    } else if (prompt == &kBet) {
      client.send_line("B");
    } else if (!playing) {
      playing = true;
      client.send_line("P");
    } else if (visit.hands >= 1 && !looked_at_top_ten) {
      looked_at_top_ten = true;
      client.send_line("T");  // status and list, ENTER, then the next hand at once
    } else if (visit.hands < kHandsPerVisit) {
      client.send_line("P");
    } else {
      break;
    }
  }
  leave.arrive_and_wait();
  client.send_line("E");
  if (!client.wait_closed(30000)) {
    visit.failure = "the call did not end after E; shown: " + client.pending();
    return visit;
  }
  visit.shown = client.take();  // the whole visit, goodbye included
  static const std::regex kBalance("Your account balance is (-?[0-9]+)");
  std::smatch match;
  if (std::regex_search(visit.shown, match, kBalance)) visit.greeted_balance = std::stol(match[1]);
  return visit;
}

class ServeLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    data.write_basics();
    std::vector<std::thread> adding;
    std::vector<int> codes(kCallers, -1);
    for (int caller = 0; caller < kCallers; ++caller) {
      adding.emplace_back([&, caller] {
        codes[caller] = testing_support::run_process({build_bin("vindel-host"), "user", "add", caller_name(caller),
                                                      "--users", users()},
                                                     std::string(kPassword) + "\n")
                            .exit_code;
      });
    }
    for (std::thread& thread : adding) thread.join();
    for (int code : codes) ASSERT_EQ(code, 0);
    host = std::make_unique<HostProcess>(std::vector<std::string>{
        build_bin("vindel-host"), "serve", "--nodes", std::to_string(kCallers), "--port", "0", "--users", users(),
        // Every caller comes from the loopback address.
        "--idle", "0", "--per-address", "0", "--", build_bin("talvo"), data.prefix()});
    port = host->wait_for_port();
    ASSERT_GT(port, 0) << host->log();
  }

  std::string users() const { return accounts.file_path("users.db"); }

  // Waits until the host has freed `count` nodes in all.
  bool nodes_freed(size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (count_of(host->log(), " is free") >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  TempDataDir data;
  TempDataDir accounts;
  std::unique_ptr<HostProcess> host;
  int port = -1;
};

TEST_F(ServeLoad, SixteenCallersLeaveAtTheSameMomentRoundAfterRound) {
  std::map<std::string, long> hands_so_far;
  std::map<std::string, long> stored_balance;
  int visits = 0;
  size_t records_checked = 0;

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    std::barrier leave(kCallers);
    std::vector<Visit> results(kCallers);
    std::vector<std::thread> callers;
    for (int caller = 0; caller < kCallers; ++caller) {
      callers.emplace_back([&, caller] { results[caller] = play_visit(port, caller_name(caller), leave); });
    }
    for (std::thread& thread : callers) thread.join();
    ASSERT_TRUE(nodes_freed(static_cast<size_t>(kCallers) * (round + 1))) << host->log();

    for (int caller = 0; caller < kCallers; ++caller) {
      const std::string name = caller_name(caller);
      Visit& visit = results[caller];
      ASSERT_EQ(visit.failure, "") << name;
      ++visits;
      hands_so_far[name] += visit.hands;
      EXPECT_EQ(visit.hands, kHandsPerVisit) << name;
      // Greeted with what the last round stored.
      EXPECT_EQ(visit.greeted_balance, stored_balance.count(name) ? stored_balance[name] : 500) << name;
      EXPECT_NE(visit.shown.find("Goodbye, " + name + ". Thanks for calling."), std::string::npos) << name;
    }

    const std::vector<game::PlayerRecord> records = data.read_players();
    std::map<std::string, int> seen;
    for (const game::PlayerRecord& record : records) {
      const std::string name(record.name_text());
      ++seen[name];
      EXPECT_EQ(record.hands_played, hands_so_far[name]) << name;
      stored_balance[name] = record.balance;
    }
    records_checked += records.size();
    EXPECT_EQ(records.size(), static_cast<size_t>(kCallers));
    for (int caller = 0; caller < kCallers; ++caller) EXPECT_EQ(seen[caller_name(caller)], 1) << caller_name(caller);
    EXPECT_EQ(data.read_file("player.dat").size(), records.size() * game::PlayerRecord::kSize);
    EXPECT_TRUE(std::is_sorted(records.begin(), records.end(), [](const auto& a, const auto& b) {
      return a.balance != b.balance ? a.balance > b.balance : a.hands_played > b.hands_played;
    }));
    EXPECT_EQ(data.read_file("topten.lst"), game::top_ten_text(data.read_file("player.dat")));
    EXPECT_FALSE(data.exists("play.tmp"));
  }
  std::cout << "load: " << kRounds << " rounds, " << visits << " visits, " << records_checked
            << " records checked\n";
  RecordProperty("rounds", kRounds);
  RecordProperty("visits", visits);
  RecordProperty("records_checked", static_cast<int>(records_checked));
}

}  // namespace
