// The callers' accounts: names, case-folded uniqueness, what is stored of a
// password, and the file's own protection.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "host/accounts/account_store.h"
#include "host/accounts/password_hash.h"
#include "tests/support/temp_data_dir.h"

namespace {

using host::AccountStore;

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
  auto all = store.list();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "Ann Example");
  EXPECT_EQ(all[1].name, "x'); DROP TABLE accounts;--");
  EXPECT_THROW(store.add("", "hash", false, 1), host::AccountError);
}

TEST(AccountStore, KeepsOnlyAHashInAFileOnlyItsOwnerReads) {
  testing_support::TempDataDir dir;
  const std::string path = dir.file_path("users.db");
  const std::string password = "correct horse";
  {
    AccountStore store(path);
    store.add("Ann", host::hash_password(password), false, 1);
  }
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(dir.read_file("users.db").find(password), std::string::npos);

  AccountStore reopened(path);
  auto ann = reopened.find("ANN");
  ASSERT_TRUE(ann.has_value());
  EXPECT_EQ(ann->password_hash.rfind("$argon2id$", 0), 0u) << ann->password_hash;
  EXPECT_TRUE(host::verify_password(ann->password_hash, password));
  EXPECT_FALSE(host::verify_password(ann->password_hash, "correct horsE"));
  EXPECT_FALSE(host::verify_password("not a hash", password));
}

TEST(AccountStore, AFileThatCannotBeOpenedIsNamed) {
  try {
    AccountStore store("/nonexistent/dir/users.db");
    FAIL() << "no error";
  } catch (const host::AccountError& error) {
    EXPECT_NE(std::string(error.what()).find("/nonexistent/dir/users.db"), std::string::npos) << error.what();
  }
}

}  // namespace
