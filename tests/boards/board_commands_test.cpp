// `vindel-host board ...`: adding, listing, new keys, tokens and deleting,
// through the real program, on a database file and on a PostgreSQL server
// (with its --boards-secret).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "host/accounts/board_key.h"
#include "host/accounts/board_token.h"
#include "tests/support/run_process.h"
#include "tests/support/temp_data_dir.h"
#include "tests/support/user_database.h"

namespace {

using testing_support::build_bin;
using testing_support::ProcessResult;

// Runs every test once per kind of user database. SetUp makes a new database for each test,
// board() runs the real program on it, and token_matches() checks a printed token with the host's
// own parser and key code, so the program's output is judged by what the host would accept.
class BoardCommand : public testing_support::OnEachUserDatabase {
 protected:
  void SetUp() override {
    OnEachUserDatabase::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be asked for here
    // before a database is made.
    if (IsSkipped()) return;
    users_ = new_database();
  }
  // The words go between the program and its options: {"add", "HUB"} runs `vindel-host board add
  // HUB --users ...`, with nothing on standard input.
  ProcessResult board(std::vector<std::string> words) {
    words.insert(words.begin(), {build_bin("vindel-host"), "board"});
    words.insert(words.end(), {"--users", users()});
    if (on_postgres()) words.insert(words.end(), {"--boards-secret", secret()});
    return testing_support::run_process(words, "");
  }
  const std::string& users() const { return users_; }
  std::string secret() { return dir().file_path("boards-secret"); }
  // Whether the token that `board token` prints hands "Ann" over under `key`.
  bool token_matches(const host::BoardKey& key) {
    // Needs a board added as "HUB". Asking for "hub" shows that the lookup ignores case, while the
    // tag check below expects the stored spelling.
    ProcessResult made = board({"token", "hub", "Ann"});
    EXPECT_EQ(made.exit_code, 0) << made.error;
    // Only the first output line is the token; "@" before it and ":Ann" after it make the line a
    // handing-over board would send.
    auto parsed = host::parse_handover_line("@" + made.output.substr(0, made.output.find('\n')) + ":Ann");
    EXPECT_TRUE(parsed) << made.output;
    if (!parsed) return false;
    EXPECT_EQ(parsed->tag, "HUB") << "the tag as it was added";
    // Leaves 5 seconds either way for the program's run and the clock's tick.
    EXPECT_LE(std::abs(parsed->time - static_cast<int64_t>(std::time(nullptr))), 5);
    return host::board_token_matches(key, *parsed);
  }

 private:
  std::string users_;
};
TALVO_ON_EACH_USER_DATABASE(BoardCommand);

TEST_P(BoardCommand, AddPrintsTheKeyOnceAndKeyReplacesIt) {
  ProcessResult added = board({"add", "HUB", "--name", "The Hub BBS"});
  ASSERT_EQ(added.exit_code, 0) << added.error;
  std::optional<host::BoardKey> key = host::BoardKey::from_base64(added.output);
  ASSERT_TRUE(key) << "standard output is the key alone: " << added.output;
  // Encoding the parsed key again and comparing rules out any extra text around it.
  EXPECT_EQ(added.output, key->base64() + "\n");
  // A database file has its secret beside it; on PostgreSQL the secret is the only local file.
  for (const std::string& file : on_postgres() ? std::vector<std::string>{secret()}
                                               : std::vector<std::string>{users(), users() + ".boards-secret"}) {
    struct stat status {};
    ASSERT_EQ(stat(file.c_str(), &status), 0) << file;
    EXPECT_EQ(status.st_mode & 0777, 0600u) << file;
  }
  // Must come before the key is replaced, as each call makes a new token under the board's current
  // key.
  EXPECT_TRUE(token_matches(*key));

  ProcessResult renewed = board({"key", "Hub"});
  ASSERT_EQ(renewed.exit_code, 0) << renewed.error;
  std::optional<host::BoardKey> new_key = host::BoardKey::from_base64(renewed.output);
  ASSERT_TRUE(new_key);
  EXPECT_NE(new_key->hex(), key->hex());
  EXPECT_TRUE(token_matches(*new_key));
  EXPECT_FALSE(token_matches(*key));
}

TEST_P(BoardCommand, RefusesBadTagsTakenTagsAndBoardsThatAreNot) {
  ASSERT_EQ(board({"add", "HUB"}).exit_code, 0);
  struct Case {
    std::vector<std::string> words;
    std::string said;
  };
  // The limits are passed by exactly one: NINECHARS has 9 characters, and the caller's name has
  // 65.
  const Case cases[] = {
      {{"add", "hub"}, "a board tagged \"hub\" exists already"},
      {{"add", "NINECHARS"}, "at most 8 characters"},
      {{"add", "H-B"}, "letters and digits only"},
      {{"del", "NET"}, "no board tagged \"NET\""},
      {{"key", "NET"}, "no board tagged \"NET\""},
      {{"token", "NET", "Ann"}, "no board tagged \"NET\""},
      {{"token", "HUB", std::string(65, 'x')}, "at most 64 characters"},
  };
  for (const Case& each : cases) {
    ProcessResult result = board(each.words);
    EXPECT_EQ(result.exit_code, 1) << each.words[0];
    EXPECT_NE(result.error.find(each.said), std::string::npos) << result.error;
    // A script that captures standard output must not take an error for a key or token.
    EXPECT_EQ(result.output, "") << each.words[0];
  }
}

TEST_P(BoardCommand, ListsTheBoardsAndForgetsADeletedOne) {
  ASSERT_EQ(board({"add", "HUB", "--name", "The Hub BBS"}).exit_code, 0);
  ASSERT_EQ(board({"add", "NET"}).exit_code, 0);
  // No host runs on this control socket: nobody's count is known.
  const std::vector<std::string> no_host = {"--control", dir().file_path("none.sock")};
  std::vector<std::string> list = {"list"};
  list.insert(list.end(), no_host.begin(), no_host.end());
  ProcessResult listed = board(list);
  ASSERT_EQ(listed.exit_code, 0) << listed.error;
  // NET was added without --name, so its tag stands in as the name. The columns fit their widest
  // entry, so NAME narrows once HUB is deleted.
  EXPECT_EQ(listed.output,
            "TAG  NAME         NOW  LAST CALL  HOLDS\n"
            "HUB  The Hub BBS  -    never      -\n"
            "NET  NET          -    never      -\n");
  ASSERT_EQ(board({"del", "hub"}).exit_code, 0);
  listed = board(list);
  EXPECT_EQ(listed.output,
            "TAG  NAME  NOW  LAST CALL  HOLDS\n"
            "NET  NET   -    never      -\n");
}

TEST(BoardCommandOnAFile, OnlyAddMakesTheDatabase) {
  testing_support::TempDataDir dir;
  const std::string users = dir.file_path("users.db");
  for (std::vector<std::string> words :
       std::vector<std::vector<std::string>>{{"list"}, {"del", "HUB"}, {"key", "HUB"}, {"token", "HUB", "Ann"}}) {
    // The two words put in front make the subcommand words[2], which the failure message names.
    words.insert(words.begin(), {build_bin("vindel-host"), "board"});
    words.insert(words.end(), {"--users", users});
    ProcessResult result = testing_support::run_process(words, "");
    EXPECT_EQ(result.exit_code, 1) << words[2];
    EXPECT_NE(result.error.find("no user database"), std::string::npos) << result.error;
  }
  struct stat status {};
  // Checked after all four commands, so it fails if any one of them created the file.
  EXPECT_NE(stat(users.c_str(), &status), 0);
}

}  // namespace
