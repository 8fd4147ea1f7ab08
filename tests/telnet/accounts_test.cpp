// The callers' accounts: names, case-folded uniqueness, what is stored of a
// password and the tallies, in a file and in a PostgreSQL server alike; the
// file's own protection; the server's tables, their version and errors
// that never show its password.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "host/accounts/account_store.h"
#include "host/accounts/login_checker.h"
#include "host/accounts/password_hash.h"
#include "host/accounts/postgres_account_tables.h"
#include "host/accounts/postgres_database.h"
#include "tests/support/temp_data_dir.h"
#include "tests/support/user_database.h"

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

class Accounts : public testing_support::OnEachUserDatabase {};
TALVO_ON_EACH_USER_DATABASE(Accounts);

TEST_P(Accounts, NamesAreUniqueCaseFoldedAndKeptAsTyped) {
  AccountStore store(new_database());
  EXPECT_EQ(store.add("Ann Example", "hash-a", false, 100), AccountStore::AddResult::kAdded);
  EXPECT_EQ(store.add("ANN EXAMPLE", "hash-b", true, 200), AccountStore::AddResult::kNameTaken);
  EXPECT_EQ(store.add("x'); DROP TABLE accounts;--", "hash-c", false, 300), AccountStore::AddResult::kAdded);

  auto ann = store.find("ann example");
  ASSERT_TRUE(ann.has_value());
  EXPECT_EQ(ann->name, "Ann Example");
  EXPECT_EQ(ann->password_hash, "hash-a");
  EXPECT_FALSE(ann->sysop);
  EXPECT_EQ(ann->created, 100);
  EXPECT_FALSE(ann->last_call.has_value());
  EXPECT_FALSE(store.find("Ann Exampl").has_value());

  store.record_call(ann->id, 150);
  EXPECT_EQ(store.find("Ann Example")->last_call, 150);
  // Listed by folded name, byte by byte: ' ' < 'A' < 'Z' < '_' < 'x'.
  EXPECT_EQ(store.add("Zed", "hash-d", false, 400), AccountStore::AddResult::kAdded);
  EXPECT_EQ(store.add("_under", "hash-e", false, 500), AccountStore::AddResult::kAdded);
  EXPECT_EQ(store.add("Ann", "hash-f", false, 600), AccountStore::AddResult::kAdded);
  std::vector<std::string> names;
  for (const host::Account& account : store.list()) names.push_back(account.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Ann", "Ann Example", "x'); DROP TABLE accounts;--", "Zed", "_under"}));
  EXPECT_THROW(store.add("", "hash", false, 1), host::AccountError);

  ASSERT_TRUE(store.set_sysop("ann EXAMPLE", true));
  ASSERT_TRUE(store.set_password_hash("ANN example", "hash-g"));
  EXPECT_TRUE(store.find("Ann Example")->sysop);
  EXPECT_EQ(store.find("Ann Example")->password_hash, "hash-g");
  EXPECT_FALSE(store.set_sysop("Nobody", true));
  EXPECT_FALSE(store.set_password_hash("Nobody", "hash"));
  EXPECT_TRUE(store.remove("ZED"));
  EXPECT_FALSE(store.remove("Zed"));
  EXPECT_FALSE(store.find("Zed").has_value());
  EXPECT_EQ(store.add("zed", "hash-h", false, 700), AccountStore::AddResult::kAdded);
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

TEST_P(Accounts, TalliesOutliveTheStoreAndUnlockForgetsOnlyTheAccounts) {
  const std::string path = new_database();
  {
    AccountStore store(path);
    ASSERT_EQ(store.add("Ann Example", "hash-a", false, 100), AccountStore::AddResult::kAdded);
    store.save_tally(host::TallyKind::kAccountFailures, "ANN EXAMPLE", {10, 500, 1400});
    store.save_tally(host::TallyKind::kAddressFailures, "203.0.113.7", {3, 500, 0});
  }
  AccountStore store(path);
  EXPECT_EQ(store.tally(host::TallyKind::kAccountFailures, "ANN EXAMPLE").held_until, 1400);
  EXPECT_TRUE(store.unlock("ann example"));
  EXPECT_FALSE(store.unlock("Nobody"));
  EXPECT_EQ(store.tally(host::TallyKind::kAccountFailures, "ANN EXAMPLE").count, 0);
  EXPECT_EQ(store.tally(host::TallyKind::kAddressFailures, "203.0.113.7").count, 3);
  store.forget_tallies(600);
  EXPECT_EQ(store.tally(host::TallyKind::kAddressFailures, "203.0.113.7").count, 0);

  // A tally stored again replaces the old one whole; a check under way
  // keeps it past forget_tallies().
  const host::LoginTally checking{.count = 2, .last = 100, .held_until = 0, .checking = 1, .checking_since = 700};
  store.save_tally(host::TallyKind::kAddressRegistrations, "203.0.113.7", {1, 50, 0});
  store.save_tally(host::TallyKind::kAddressRegistrations, "203.0.113.7", checking);
  store.forget_tallies(650);
  const host::LoginTally read = store.tally(host::TallyKind::kAddressRegistrations, "203.0.113.7");
  EXPECT_EQ(std::tuple(read.count, read.last, read.held_until, read.checking, read.checking_since),
            std::tuple(2, int64_t{100}, int64_t{0}, 1, int64_t{700}));
  // A transaction left uncommitted is undone.
  {
    AccountStore::Transaction change(store);
    store.save_tally(host::TallyKind::kAccountFailures, "ANN EXAMPLE", {7, 800, 0});
  }
  EXPECT_EQ(store.tally(host::TallyKind::kAccountFailures, "ANN EXAMPLE").count, 0);
  {
    AccountStore::Transaction change(store);
    store.save_tally(host::TallyKind::kAccountFailures, "ANN EXAMPLE", {7, 800, 0});
    change.commit();
  }
  EXPECT_EQ(store.tally(host::TallyKind::kAccountFailures, "ANN EXAMPLE").count, 7);
}

// --- On a PostgreSQL server ---------------------------------------------

// One statement's rows, each row's columns joined by '|'.
std::vector<std::string> rows_of(const std::string& uri, const char* sql) {
  host::PostgresDatabase db(uri);
  host::PostgresResult result = db.run(sql, {}, "read for a test");
  std::vector<std::string> rows;
  for (int row = 0; row < result.rows(); ++row) {
    std::string line = result.text(row, 0);
    for (int column = 1; column < result.columns(); ++column) line += "|" + result.text(row, column);
    rows.push_back(line);
  }
  return rows;
}

TEST(AccountsOnPostgres, TablesOfTheirOwnWithAVersionThatASecondOpenLeavesAlone) {
  TALVO_POSTGRES_OR_SKIP(server);
  const std::string uri = server->new_database();
  const char* kLayout = "SELECT version, xmin FROM vindel_accounts_layout";
  {
    AccountStore store(uri);
    store.add("Ann", "hash", false, 1);
  }
  EXPECT_EQ(rows_of(uri, "SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema() "
                         "ORDER BY table_name"),
            (std::vector<std::string>{"vindel_accounts", "vindel_accounts_layout", "vindel_login_tallies"}));
  const std::vector<std::string> layout = rows_of(uri, kLayout);
  ASSERT_EQ(layout.size(), 1u);
  EXPECT_TRUE(layout[0].starts_with(std::to_string(host::PostgresAccountTables::layout_version_known()) + "|"))
      << layout[0];
  AccountStore again(uri);
  EXPECT_EQ(rows_of(uri, kLayout), layout) << "the second open wrote the layout's row";
  EXPECT_EQ(again.find("ann")->name, "Ann");
}

TEST(AccountsOnPostgres, HostsStartingAtOnceOnANewDatabaseAllOpenIt) {
  TALVO_POSTGRES_OR_SKIP(server);
  const std::string uri = server->new_database();
  std::vector<std::string> errors(8);
  std::vector<std::thread> hosts;
  for (std::string& error : errors) {
    hosts.emplace_back([&uri, &error] {
      try {
        AccountStore store(uri);
      } catch (const host::AccountError& failure) {
        error = failure.what();
      }
    });
  }
  for (std::thread& host : hosts) host.join();
  EXPECT_EQ(errors, std::vector<std::string>(8)) << "a host failed to open the new database";
  EXPECT_EQ(rows_of(uri, "SELECT count(*) FROM vindel_accounts_layout"), std::vector<std::string>{"1"});
}

TEST(AccountsOnPostgres, AConnectionTheServerCutCostsOneCallAndIsMadeAnew) {
  TALVO_POSTGRES_OR_SKIP(server);
  const std::string uri = server->new_database();
  AccountStore store(uri);
  ASSERT_EQ(store.add("Ann", "hash", false, 1), AccountStore::AddResult::kAdded);
  auto cut = [&] {
    host::PostgresDatabase admin(server->uri("postgres"));
    host::PostgresResult ended = admin.run(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = $1 AND pid <> pg_backend_pid()",
        {uri.substr(uri.find("///") + 3, uri.find('?') - uri.find("///") - 3)}, "cut the store's connection");
    ASSERT_EQ(ended.rows(), 1);
  };
  cut();
  try {
    store.find("Ann");  // may fail: the cut is found by this call
  } catch (const host::AccountError&) {
  }
  ASSERT_TRUE(store.find("Ann").has_value());
  // Cut inside a transaction: it fails, and the next one works.
  {
    AccountStore::Transaction change(store);
    cut();
    EXPECT_THROW(store.save_tally(host::TallyKind::kAccountFailures, "ANN", {1, 1, 0}), host::AccountError);
  }
  {
    AccountStore::Transaction change(store);
    store.save_tally(host::TallyKind::kAccountFailures, "ANN", {2, 1, 0});
    change.commit();
  }
  EXPECT_EQ(store.tally(host::TallyKind::kAccountFailures, "ANN").count, 2);
}

TEST(AccountsOnPostgres, AServerThatCannotBeUsedIsNamedWithoutThePassword) {
  TALVO_POSTGRES_OR_SKIP(server);
  const std::string socket = server->directory();
  struct Case {
    std::string uri;
    std::string shown;   // the server as the error names it
    std::string reason;  // a part of libpq's reason
  } cases[] = {
      {"postgresql://ann:s3cret-pw@/board?host=/nonexistent-dir", "postgresql://ann:***@/board?host=/nonexistent-dir",
       "No such file or directory"},
      {"postgresql://postgres:s3cret-pw@/no_such_board?host=" + socket,
       "postgresql://postgres:***@/no_such_board?host=" + socket, "database \"no_such_board\" does not exist"},
      {"postgresql:///board?host=/nonexistent-dir&password=s3cret-pw",
       "postgresql:///board?host=/nonexistent-dir&password=***", "No such file or directory"},
      {"postgres://ann:s3cret%2Dpw@/board?host=/nonexistent-dir&pass%77ord=s3cret-pw",
       "postgres://ann:***@/board?host=/nonexistent-dir&pass%77ord=***", ""},
      // Malformed: libpq quotes the URI, or the part it could not read.
      {"postgresql://ann:s3cret-pw@[::1/board", "postgresql://ann:***@[::1/board", "IPv6"},
      {"postgresql://ann:s3cret-pw%zz@/board", "postgresql://ann:***@/board", "percent-encoded"},
      {"postgresql://ann:s3cret/pw@/board?host=/nonexistent-dir", "postgresql://ann:***@/board?host=/nonexistent-dir",
       "must be %-encoded"},
      {"postgresql://ann:s3c@ret@/board?host=/nonexistent-dir", "postgresql://ann:***@/board?host=/nonexistent-dir",
       "must be %-encoded"},
  };
  for (const Case& each : cases) {
    try {
      AccountStore store(each.uri);
      ADD_FAILURE() << each.uri << ": no error";
    } catch (const host::AccountError& error) {
      const std::string what = error.what();
      EXPECT_TRUE(what.starts_with("user database " + each.shown + ": cannot connect: ")) << what;
      EXPECT_NE(what.find(each.reason), std::string::npos) << what;
      EXPECT_EQ(what.find("s3cret"), std::string::npos) << what;
    }
  }
}

}  // namespace
