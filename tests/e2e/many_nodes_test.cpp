// Many real door processes on one data directory, all playing and leaving
// at the same moment, round after round: no record is lost or doubled, the
// player file stays in standings order, and the top ten stays whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "game/top_ten.h"
#include "tests/support/run_process.h"
#include "tests/support/temp_data_dir.h"

namespace {

using testing_support::build_bin;

using testing_support::run_process;
using testing_support::TempDataDir;

constexpr int kNodes = 16;
constexpr int kRounds = 20;

std::string caller_name(int node) { return "Caller " + std::to_string(100 + node); }

size_t count_of(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// The balance the door greeted the caller with.
long greeted_balance(const std::string& output) {
  std::smatch match;
  static const std::regex kBalance("\rYour account balance is (-?[0-9]+)");
  return std::regex_search(output, match, kBalance) ? std::stol(match[1]) : -999999;
}

TEST(ManyNodes, EveryRecordSurvivesSavesAtTheSameMoment) {
  TempDataDir dir;
  dir.write_basics();
  // ENTER at the credits and after the rules, P, then hands; after every B
  // the door is at the after-hand menu (a consecutive hand takes the B as no
  // key), so the closing E always leaves. T shows the status and the list
  // and wants ENTER once, or twice while no list exists yet; a spare ENTER
  // meets the next hand's prompt, which takes it as no key.
  const std::string script = "\n\nP\nB\nT\n\n\nB\nP\nB\nE\n";
  std::map<std::string, long> hands_bet;
  std::map<std::string, long> stored_balance;

  for (int round = 0; round < kRounds; ++round) {
    std::vector<testing_support::ProcessResult> results(kNodes);
    std::vector<std::thread> nodes;
    for (int node = 0; node < kNodes; ++node) {
      nodes.emplace_back([&, node] {
        results[node] = run_process({build_bin("vindel-host"), "play", "--raw", "--plain", "--name", caller_name(node), "--",
                                     build_bin("talvo"), dir.prefix()},
                                    script);
      });
    }
    for (std::thread& node : nodes) node.join();

    for (int node = 0; node < kNodes; ++node) {
      const std::string name = caller_name(node);
      ASSERT_EQ(results[node].exit_code, 0) << name << ": " << results[node].error;
      // Each caller starts from the record that the last round stored.
      const long expected = stored_balance.count(name) ? stored_balance[name] : 500;
      EXPECT_EQ(greeted_balance(results[node].output), expected) << name << " in round " << round;
      hands_bet[name] += static_cast<long>(count_of(results[node].output, "\r        Card three is "));
      EXPECT_EQ(count_of(results[node].output, "\r" + name + " your current status:"), 1u) << name;
      EXPECT_TRUE(results[node].output.ends_with("\r\r")) << name;  // left through E
    }

    const std::vector<game::PlayerRecord> records = dir.read_players();
    std::map<std::string, int> seen;
    for (const game::PlayerRecord& record : records) {
      const std::string name(record.name_text());
      ++seen[name];
      EXPECT_EQ(record.hands_played, hands_bet[name]) << name << " in round " << round;
      stored_balance[name] = record.balance;
    }
    for (const auto& [name, hands] : hands_bet) {
      EXPECT_EQ(seen[name], hands > 0 ? 1 : 0) << name << " in round " << round;
    }
    EXPECT_EQ(dir.read_file("player.dat").size() % game::PlayerRecord::kSize, 0u);
    EXPECT_TRUE(std::is_sorted(records.begin(), records.end(), [](const auto& a, const auto& b) {
      return a.balance != b.balance ? a.balance > b.balance : a.hands_played > b.hands_played;
    })) << "round " << round;
    if (!records.empty()) {
      EXPECT_EQ(dir.read_file("topten.lst"), game::top_ten_text(dir.read_file("player.dat")));
    }
    EXPECT_FALSE(dir.exists("play.tmp"));
    EXPECT_FALSE(dir.exists("topten.tmp"));
  }
}

}  // namespace
