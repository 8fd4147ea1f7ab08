// Two hosts on one user database (a file, or a PostgreSQL server's
// database), each with its own store on a thread of its own: of two that
// add one name at once exactly one adds it, and guesses given at once
// through both hosts' login checkers never check more than hold_after
// wrong passwords before the hold.
#include <gtest/gtest.h>
#include <uv.h>

#include <barrier>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/accounts/account_store.h"
#include "host/accounts/login_checker.h"
#include "host/accounts/password_hash.h"
#include "tests/support/user_database.h"

namespace {

using host::AccountStore;

class TwoHosts : public testing_support::OnEachUserDatabase {};
TALVO_ON_EACH_USER_DATABASE(TwoHosts);

TEST_P(TwoHosts, EachRaceForANameIsWonOnce) {
  const std::string database = new_database();
  AccountStore first(database);
  AccountStore second(database);
  constexpr int kRaces = 50;
  std::vector<AccountStore::AddResult> results[2];
  std::barrier start_together(2);
  auto race = [&](AccountStore& store, std::vector<AccountStore::AddResult>& mine) {
    for (int i = 0; i < kRaces; ++i) {
      start_together.arrive_and_wait();
      // One host sees the name as typed, the other in capitals.
      const std::string name = "Racer " + std::to_string(i);
      mine.push_back(store.add(&mine == &results[0] ? name : host::fold_account_name(name), "hash", false, i));
    }
  };
  std::thread one([&] { race(first, results[0]); });
  std::thread other([&] { race(second, results[1]); });
  one.join();
  other.join();
  ASSERT_EQ(results[0].size(), static_cast<size_t>(kRaces));
  ASSERT_EQ(results[1].size(), static_cast<size_t>(kRaces));
  for (int i = 0; i < kRaces; ++i) {
    EXPECT_NE(results[0][i], results[1][i]) << "race " << i << ": both hosts got the same answer";
  }
  EXPECT_EQ(first.list().size(), static_cast<size_t>(kRaces));
}

// One host: its own loop, store and checker, giving `guesses` wrong
// passwords for the account at once, each from an address of its own, and
// running until every one is answered.
struct GuessingHost {
  void run(std::barrier<>& start_together) {
    uv_loop_t loop;
    uv_loop_init(&loop);
    {
      AccountStore store(database);
      host::LoginChecker checker(&loop, store, limits, [this](std::string_view line) {
        std::lock_guard<std::mutex> lock(mutex);
        logged.emplace_back(line);
      });
      start_together.arrive_and_wait();
      for (int i = 0; i < guesses; ++i) {
        checker.check("Ann Example", "guess-" + std::to_string(i), "192.0.2." + std::to_string(first_address + i),
                      [this](const host::LoginVerdict& verdict) { outcomes.push_back(verdict.outcome); });
      }
      uv_run(&loop, UV_RUN_DEFAULT);
    }
    uv_loop_close(&loop);
  }

  std::string database;
  host::LoginLimits limits;
  int guesses = 0;
  int first_address = 0;
  std::vector<host::LoginVerdict::Outcome> outcomes{};
  std::mutex mutex{};
  std::vector<std::string> logged{};
};

TEST_P(TwoHosts, GuessesAtOnceThroughBothCheckNoMoreThanHoldAfter) {
  const std::string database = new_database();
  constexpr int kHoldAfter = 3;
  constexpr int kGuessesEach = 8;
  {
    AccountStore store(database);
    ASSERT_EQ(store.add("Ann Example", host::hash_password("ann-secret-1"), false, 1),
              AccountStore::AddResult::kAdded);
  }
  host::LoginLimits limits;
  limits.minimum_answer_ms = 1;
  limits.longest_answer_ms = 1;
  limits.hold_after_failures = kHoldAfter;
  GuessingHost first{.database = database, .limits = limits, .guesses = kGuessesEach, .first_address = 10};
  GuessingHost second{.database = database, .limits = limits, .guesses = kGuessesEach, .first_address = 100};
  std::barrier start_together(2);
  std::thread one([&] { first.run(start_together); });
  std::thread other([&] { second.run(start_together); });
  one.join();
  other.join();

  int wrong = 0;
  for (const GuessingHost* host : {&first, &second}) {
    ASSERT_EQ(host->outcomes.size(), static_cast<size_t>(kGuessesEach));
    for (host::LoginVerdict::Outcome outcome : host->outcomes) {
      if (outcome == host::LoginVerdict::Outcome::kWrong) {
        ++wrong;
      } else {
        EXPECT_EQ(outcome, host::LoginVerdict::Outcome::kAccountHeld);
      }
    }
  }
  EXPECT_LE(wrong, kHoldAfter);
  AccountStore store(database);
  // Each address gave one guess: its tally says whether it was checked.
  int checked = 0;
  for (const GuessingHost* host : {&first, &second}) {
    for (int i = 0; i < kGuessesEach; ++i) {
      checked += store.tally(host::TallyKind::kAddressFailures, "192.0.2." + std::to_string(host->first_address + i)).count;
    }
  }
  EXPECT_EQ(checked, kHoldAfter) << "wrong passwords checked";
  const host::LoginTally tally = store.tally(host::TallyKind::kAccountFailures, "ANN EXAMPLE");
  EXPECT_EQ(tally.count, kHoldAfter);
  EXPECT_EQ(tally.checking, 0);
  EXPECT_GT(tally.held_until, static_cast<int64_t>(std::time(nullptr)));
  std::vector<std::string> logged = first.logged;
  logged.insert(logged.end(), second.logged.begin(), second.logged.end());
  EXPECT_EQ(logged, std::vector<std::string>{"logins to Ann Example are held for 15 minutes after 3 wrong passwords"});
}

}  // namespace
