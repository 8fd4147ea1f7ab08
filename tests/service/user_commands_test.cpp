// vindel-host user add|list|del|passwd|sysop|unlock on a database, a file
// or a PostgreSQL server's (each confirmation naming the account as
// stored, each error the database without its password), what `user list`
// shows of last calls and holds, and every command but add on a database
// file that does not exist.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/accounts/account_store.h"
#include "host/accounts/password_hash.h"
#include "tests/support/run_process.h"
#include "tests/support/temp_data_dir.h"
#include "tests/support/user_database.h"

namespace {

using testing_support::build_bin;
using testing_support::run_process;
using testing_support::TempDataDir;

// One `user` command and what must hold after it. The steps share a database and run in order, so
// each expected list builds on the steps before it, and moving or removing one changes those that
// follow.
struct Step {
  std::vector<std::string> command;  // after "user"
  std::string input;                 // the password lines
  int exit_code;
  // Left empty, the text is not compared: the step with the password "short" checks just the exit
  // code and the unchanged list.
  std::string error;                 // exact; "DB" stands for the database's path
  std::string listed;                // `user list` afterwards: name and role a line
};

// The search goes on behind the inserted path, so a "DB" within the path itself is not replaced
// again. Without that, such a path would keep the loop growing the text for ever.
std::string replace_db(std::string text, const std::string& database) {
  for (size_t at = text.find("DB"); at != std::string::npos; at = text.find("DB", at + database.size())) {
    text.replace(at, 2, database);
  }
  return text;
}

// "Ann\tsysop\n" for each account, from `user list`'s fuller lines.
std::string names_and_roles(const std::string& list) {
  std::string shown;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find('\n', start);
    std::string line = list.substr(start, end - start);
    // The inner find gives the first tab and the outer one starts just behind it. Cutting there
    // keeps name and role and drops the later columns; a line with fewer than two tabs is kept
    // whole, since find then returns npos.
    size_t second_tab = line.find('\t', line.find('\t') + 1);
    shown += line.substr(0, second_tab) + "\n";
    start = end + 1;
  }
  return shown;
}

class UserCommands : public testing_support::OnEachUserDatabase {};
TALVO_ON_EACH_USER_DATABASE(UserCommands);

TEST_P(UserCommands, AddListDelPasswdAndSysopInTurn) {
  // On a server, with a password in the URI that no message may show.
  const std::string database = on_postgres() ? new_database() + "&password=pg-s3cret" : new_database();
  const Step steps[] = {
      {{"add", "Ann Example"}, "secret1\n", 0, "vindel-host: added account Ann Example\n", "Ann Example\tcaller\n"},
      {{"add", "ANN EXAMPLE"}, "secret2\n", 1, "vindel-host user add: an account named \"ANN EXAMPLE\" exists already\n",
       "Ann Example\tcaller\n"},
      {{"add", "Bo", "--sysop"}, "secret3\n", 0, "vindel-host: added sysop account Bo\n",
       "Ann Example\tcaller\nBo\tsysop\n"},
      {{"sysop", "ann example", "on"}, "", 0, "vindel-host: Ann Example is a sysop now\n",
       "Ann Example\tsysop\nBo\tsysop\n"},
      {{"sysop", "Bo", "off"}, "", 0, "vindel-host: Bo is no sysop now\n", "Ann Example\tsysop\nBo\tcaller\n"},
      {{"sysop", "Cy", "on"}, "", 1, "vindel-host user sysop: no account named \"Cy\" in DB\n",
       "Ann Example\tsysop\nBo\tcaller\n"},
      {{"passwd", "Cy"}, "newsecret\n", 1, "vindel-host user passwd: no account named \"Cy\" in DB\n",
       "Ann Example\tsysop\nBo\tcaller\n"},
      {{"passwd", "Bo"}, "short\n", 1, "", "Ann Example\tsysop\nBo\tcaller\n"},
      {{"passwd", "BO"}, "newsecret\n", 0, "vindel-host: changed the password of Bo\n",
       "Ann Example\tsysop\nBo\tcaller\n"},
      {{"unlock", "Cy"}, "", 1, "vindel-host user unlock: no account named \"Cy\" in DB\n",
       "Ann Example\tsysop\nBo\tcaller\n"},
      {{"unlock", "bo"}, "", 0, "vindel-host: logins to Bo are no longer held\n", "Ann Example\tsysop\nBo\tcaller\n"},
      {{"del", "Cy"}, "", 1, "vindel-host user del: no account named \"Cy\" in DB\n", "Ann Example\tsysop\nBo\tcaller\n"},
      {{"del", "ann EXAMPLE"}, "", 0, "vindel-host: deleted the account Ann Example\n", "Bo\tcaller\n"},
  };
  for (const Step& step : steps) {
    std::vector<std::string> argv = {build_bin("vindel-host"), "user"};
    argv.insert(argv.end(), step.command.begin(), step.command.end());
    argv.insert(argv.end(), {"--users", database});
    std::string what = step.command[0] + " " + step.command[1];
    auto result = run_process(argv, step.input);
    EXPECT_EQ(result.exit_code, step.exit_code) << what << ": " << result.error;
    if (!step.error.empty()) {
      EXPECT_EQ(result.error, replace_db(step.error, host::database_shown(database))) << what;
    }
    EXPECT_EQ(result.error.find("pg-s3cret"), std::string::npos) << result.error;
    auto list = run_process({build_bin("vindel-host"), "user", "list", "--users", database}, "");
    EXPECT_EQ(list.exit_code, 0) << list.error;
    EXPECT_EQ(names_and_roles(list.output), step.listed) << what;
  }
  host::AccountStore store(database);
  const std::string hash = store.find("Bo")->password_hash;
  EXPECT_TRUE(host::verify_password(hash, "newsecret"));
  EXPECT_FALSE(host::verify_password(hash, "secret3"));
}

// The fields after the name and role: "created ...", "last call ...",
// "held until ..." of each account, by name.
std::map<std::string, std::vector<std::string>> listed_fields(const std::string& list) {
  std::map<std::string, std::vector<std::string>> fields;
  std::istringstream lines(list);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> parts;
    std::istringstream words(line);
    for (std::string part; std::getline(words, part, '\t');) parts.push_back(part);
    if (parts.size() > 2) fields[parts[0]] = {parts.begin() + 2, parts.end()};
  }
  return fields;
}

TEST_P(UserCommands, ListShowsTheLastCallAndUntilWhenLoginsAreHeld) {
  const std::string database = new_database();
  for (const char* name : {"Ann Example", "Bo", "Cy"}) {
    ASSERT_EQ(run_process({build_bin("vindel-host"), "user", "add", name, "--users", database}, "secret1\n").exit_code,
              0);
  }
  {
    host::AccountStore store(database);
    store.record_call(store.find("Ann Example")->id, 1767225600);  // 2026-01-01 00:00 UTC
    // Bo's logins are held until 2100; Cy's hold is over.
    store.save_tally(host::TallyKind::kAccountFailures, "BO",
                     {.count = 5, .last = 1767225600, .held_until = 4102444800});
    store.save_tally(host::TallyKind::kAccountFailures, "CY", {.count = 5, .last = 1000, .held_until = 1600});
  }
  auto list = [&] {
    auto result = run_process({build_bin("vindel-host"), "user", "list", "--users", database}, "");
    EXPECT_EQ(result.exit_code, 0) << result.error;
    return listed_fields(result.output);
  };
  auto fields = list();
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields["Ann Example"][1], "last call 2026-01-01 00:00 UTC");
  EXPECT_EQ(fields["Ann Example"][2], "held until -");
  EXPECT_EQ(fields["Bo"][1], "last call never");
  EXPECT_EQ(fields["Bo"][2], "held until 2100-01-01 00:00 UTC");
  EXPECT_EQ(fields["Cy"][2], "held until -");

  auto unlocked = run_process({build_bin("vindel-host"), "user", "unlock", "bo", "--users", database}, "");
  EXPECT_EQ(unlocked.error, "vindel-host: logins to Bo are no longer held\n");
  EXPECT_EQ(list()["Bo"][2], "held until -");
}

TEST(UserCommandsOnAFile, OnlyAddCreatesADatabase) {
  TempDataDir dir;
  const std::string database = dir.file_path("mistyped.db");
  const std::vector<std::vector<std::string>> commands = {
      {"list"}, {"del", "Ann"}, {"passwd", "Ann"}, {"sysop", "Ann", "on"}, {"unlock", "Ann"}};
  for (const auto& command : commands) {
    std::vector<std::string> argv = {build_bin("vindel-host"), "user"};
    argv.insert(argv.end(), command.begin(), command.end());
    argv.insert(argv.end(), {"--users", database});
    auto result = run_process(argv, "secret1\n");
    EXPECT_EQ(result.exit_code, 1) << command[0];
    EXPECT_EQ(result.error,
              "vindel-host user " + command[0] + ": no user database " + database + " (only `user add` makes one)\n");
    EXPECT_FALSE(std::filesystem::exists(database)) << command[0];
  }
  auto added = run_process({build_bin("vindel-host"), "user", "add", "Ann", "--users", database}, "secret1\n");
  EXPECT_EQ(added.exit_code, 0) << added.error;
  EXPECT_TRUE(std::filesystem::exists(database));
}

// A server that cannot be used: each command names it without the
// password, and fails.
TEST(UserCommandsOnAServer, NameAServerThatCannotBeReachedWithoutThePassword) {
  const std::string database = "postgresql://ann:pg-s3cret@/board?host=/nonexistent-dir";
  for (const std::vector<std::string>& command :
       std::vector<std::vector<std::string>>{{"list"}, {"add", "Ann"}, {"unlock", "Ann"}}) {
    std::vector<std::string> argv = {build_bin("vindel-host"), "user"};
    argv.insert(argv.end(), command.begin(), command.end());
    argv.insert(argv.end(), {"--users", database});
    auto result = run_process(argv, "secret1\n");
    EXPECT_EQ(result.exit_code, 1) << command[0];
    EXPECT_TRUE(result.error.starts_with("vindel-host user " + command[0] +
                                         ": user database postgresql://ann:***@/board?host=/nonexistent-dir: "
                                         "cannot connect: connection to server on socket \"/nonexistent-dir/"))
        << result.error;
    EXPECT_EQ(result.error.find("pg-s3cret"), std::string::npos) << result.error;
  }
}

}  // namespace
