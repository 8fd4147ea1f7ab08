// The callers' accounts: names, case-folded uniqueness, what is stored of a
// password, and the file's own protection.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "host/accounts/account_store.h"
#include "host/accounts/login_checker.h"
#include "host/accounts/password_hash.h"
#include "tests/support/temp_data_dir.h"

namespace {

using host::AccountStore;

// The lengths 31 and 32 fix the limit from both sides. A space is fine inside a name but not at
// either end, control characters and bytes above ASCII are refused, and SQL punctuation is allowed
// because a name is only data.
TEST(AccountNames, Rules) {
  struct Case {
    std::string name;
    bool allowed;
  } cases[] = {
      {"Ann Example", true},
      {std::string(31, 'x'), true},
      {std::string(32, 'x'), false},
      {"", false},
      {" Ann", false},
      {"Ann ", false},
      {"Ann\tExample", false},
      {"Ann\x82", false},
      {"x'); DROP TABLE accounts;--", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::account_name_problem(c.name).empty(), c.allowed) << '"' << c.name << '"';
  }
}

TEST(AccountStore, NamesAreUniqueCaseFoldedAndKeptAsTyped) {
  testing_support::TempDataDir dir;
  AccountStore store(dir.file_path("users.db"));
  EXPECT_EQ(store.add("Ann Example", "hash-a", false, 100), AccountStore::AddResult::kAdded);
  // The refused add must change nothing: the lookup below still finds the first spelling, hash,
  // sysop flag and creation time.
  EXPECT_EQ(store.add("ANN EXAMPLE", "hash-b", true, 200), AccountStore::AddResult::kNameTaken);
  EXPECT_EQ(store.add("x'); DROP TABLE accounts;--", "hash-c", false, 300), AccountStore::AddResult::kAdded);

  auto ann = store.find("ann example");
  ASSERT_TRUE(ann.has_value());
  EXPECT_EQ(ann->name, "Ann Example");
  EXPECT_EQ(ann->password_hash, "hash-a");
  EXPECT_FALSE(ann->sysop);
  EXPECT_EQ(ann->created, 100);
  EXPECT_FALSE(ann->last_call.has_value());
  // A name that is one letter short finds nothing, so a lookup matches whole names and not
  // beginnings.
  EXPECT_FALSE(store.find("Ann Exampl").has_value());

  store.record_call(ann->id, 150);
  EXPECT_EQ(store.find("Ann Example")->last_call, 150);
  auto all = store.list();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "Ann Example");
  // That both accounts are still listed shows that the SQL in the second name was stored and not
  // executed.
  EXPECT_EQ(all[1].name, "x'); DROP TABLE accounts;--");
  EXPECT_THROW(store.add("", "hash", false, 1), host::AccountError);
}

TEST(AccountStore, KeepsOnlyAHashInAFileOnlyItsOwnerReads) {
  testing_support::TempDataDir dir;
  const std::string path = dir.file_path("users.db");
  const std::string password = "correct horse";
  {
    // The block closes the store first, so the checks that follow look at the file as it is left
    // on disk.
    AccountStore store(path);
    store.add("Ann", host::hash_password(password), false, 1);
  }
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // Searches the raw bytes of the file, so a plain copy of the password in any column would be
  // found.
  EXPECT_EQ(dir.read_file("users.db").find(password), std::string::npos);

  AccountStore reopened(path);
  auto ann = reopened.find("ANN");
  ASSERT_TRUE(ann.has_value());
  // rfind with position 0 can match only at the very start, so this checks the hash's prefix.
  EXPECT_EQ(ann->password_hash.rfind("$argon2id$", 0), 0u) << ann->password_hash;
  EXPECT_TRUE(host::verify_password(ann->password_hash, password));
  EXPECT_FALSE(host::verify_password(ann->password_hash, "correct horsE"));
  // A stored value that is not a hash counts as a wrong password and does not throw.
  EXPECT_FALSE(host::verify_password("not a hash", password));
}

TEST(AccountStore, AFileThatCannotBeOpenedIsNamed) {
  try {
    AccountStore store("/nonexistent/dir/users.db");
    // Reached only if the constructor does not throw. An exception of another type is not caught
    // here and fails the test as well.
    FAIL() << "no error";
  } catch (const host::AccountError& error) {
    EXPECT_NE(std::string(error.what()).find("/nonexistent/dir/users.db"), std::string::npos) << error.what();
  }
}

}  // namespace

namespace {

// An IPv4 address written in IPv6 form shares the key of the plain one, so switching between the
// forms starts no new count. Other IPv6 addresses are counted by their first 64 bits, which puts
// both 2001:db8:1:2 hosts under one key.
TEST(LoginLimits, AddressesCountByHostOrIpv6NetworkAndDelaysDoubleToTheirCap) {
  for (auto [address, key] : {std::pair{"203.0.113.7", "203.0.113.7"}, std::pair{"::ffff:203.0.113.7", "203.0.113.7"},
                              std::pair{"2001:db8:1:2:aaaa::1", "2001:db8:1:2::/64"},
                              std::pair{"2001:db8:1:2:bbbb::9", "2001:db8:1:2::/64"}, std::pair{"", ""}}) {
    EXPECT_EQ(host::address_key(address), key) << address;
  }
  host::LoginLimits limits;
  std::vector<int> delays;
  // The delay is 1000 ms doubled once per failure: 3 failures give 8000, 4 give 16000, and 5 would
  // give 32000 but stay at the cap. The 40 checks that a large count stays there too, where plain
  // doubling would overflow an int.
  for (int failures : {0, 1, 2, 3, 4, 5, 40}) delays.push_back(host::answer_delay_ms(failures, limits));
  EXPECT_EQ(delays, (std::vector<int>{1000, 2000, 4000, 8000, 16000, 16000, 16000}));
}

TEST(LoginLimits, ATallyIsForgottenAnHourAfterItsLastEventUnlessStillHeld) {
  host::LoginLimits limits;
  const host::LoginTally stored{.count = 4, .last = 1000, .held_until = 0};
  // The limit is exact: after 3599 seconds the count still stands, at 3600 it is 0.
  EXPECT_EQ(host::current_tally(stored, 1000 + 3599, limits).count, 4);
  EXPECT_EQ(host::current_tally(stored, 1000 + 3600, limits).count, 0);
  // The hold runs until 8200 and the check is made at 4600, so the count of 10 stays although the
  // hour has passed.
  const host::LoginTally held{.count = 10, .last = 1000, .held_until = 1000 + 7200};
  EXPECT_EQ(host::current_tally(held, 1000 + 3600, limits).count, 10);
}

TEST(AccountStore, TalliesOutliveTheStoreAndUnlockForgetsOnlyTheAccounts) {
  testing_support::TempDataDir dir;
  const std::string path = dir.file_path("users.db");
  {
    AccountStore store(path);
    ASSERT_EQ(store.add("Ann Example", "hash-a", false, 100), AccountStore::AddResult::kAdded);
    // The three numbers are the count, the time of the last event and the end of the hold.
    store.save_tally(host::TallyKind::kAccountFailures, "ANN EXAMPLE", {10, 500, 1400});
    store.save_tally(host::TallyKind::kAddressFailures, "203.0.113.7", {3, 500, 0});
  }
  AccountStore store(path);
  EXPECT_EQ(store.tally(host::TallyKind::kAccountFailures, "ANN EXAMPLE").held_until, 1400);
  // The name may be typed in any case, yet the tally saved under the capitals is the one cleared.
  // An unknown name gives false.
  EXPECT_TRUE(store.unlock("ann example"));
  EXPECT_FALSE(store.unlock("Nobody"));
  EXPECT_EQ(store.tally(host::TallyKind::kAccountFailures, "ANN EXAMPLE").count, 0);
  EXPECT_EQ(store.tally(host::TallyKind::kAddressFailures, "203.0.113.7").count, 3);
  // The address tally's last event was at 500 and it has no hold, so forgetting with 600 removes
  // it.
  store.forget_tallies(600);
  EXPECT_EQ(store.tally(host::TallyKind::kAddressFailures, "203.0.113.7").count, 0);
}

}  // namespace
