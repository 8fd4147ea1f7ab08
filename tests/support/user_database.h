// Tests that run on both kinds of user database: an SQLite file and a
// database of the program's PostgreSQL server (postgres_server.h).
//
//   class Accounts : public testing_support::OnEachUserDatabase {};
//   TEST_P(Accounts, Add) { host::AccountStore store(new_database()); ... }
//   TALVO_ON_EACH_USER_DATABASE(Accounts);
//
// On PostgreSQL a test is skipped when the server's programs are not
// installed.
#ifndef TALVO_TESTS_SUPPORT_USER_DATABASE_H_
#define TALVO_TESTS_SUPPORT_USER_DATABASE_H_

#include <gtest/gtest.h>

#include <string>

#include "tests/support/postgres_server.h"
#include "tests/support/temp_data_dir.h"

namespace testing_support {

enum class UserDatabaseKind { kSqlite, kPostgres };

class OnEachUserDatabase : public testing::TestWithParam<UserDatabaseKind> {
 protected:
  void SetUp() override {
    if (GetParam() != UserDatabaseKind::kPostgres) return;
    TALVO_POSTGRES_OR_SKIP(server);
    server_ = server;
  }
  bool on_postgres() const { return GetParam() == UserDatabaseKind::kPostgres; }
  // A new user database that no program has opened yet: a file's path (the
  // file does not exist) or a server database's URI.
  std::string new_database() {
    if (server_ != nullptr) return server_->new_database();
    return dir_.file_path("users-" + std::to_string(++files_) + ".db");
  }
  // For files the test keeps beside the database (a secret, a log).
  TempDataDir& dir() { return dir_; }

 private:
  PostgresServer* server_ = nullptr;
  TempDataDir dir_;
  int files_ = 0;
};

inline std::string user_database_kind_name(const testing::TestParamInfo<UserDatabaseKind>& info) {
  return info.param == UserDatabaseKind::kPostgres ? "PostgreSQL" : "SQLite";
}

}  // namespace testing_support

#define TALVO_ON_EACH_USER_DATABASE(suite)                                                                  \
  INSTANTIATE_TEST_SUITE_P(, suite,                                                                         \
                           testing::Values(testing_support::UserDatabaseKind::kSqlite,                     \
                                           testing_support::UserDatabaseKind::kPostgres),                  \
                           testing_support::user_database_kind_name)

#endif  // TALVO_TESTS_SUPPORT_USER_DATABASE_H_
