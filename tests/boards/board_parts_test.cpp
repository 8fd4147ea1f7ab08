// The parts of a linked board's hand-over on their own: the token's form,
// the callers' names, the rlogin handshake and window changes, the gate
// with its replays and keys (in a file and on a PostgreSQL server), and the
// keys sealed in the database.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/accounts/account_store.h"
#include "host/accounts/board_gate.h"
#include "host/accounts/board_names.h"
#include "host/accounts/board_store.h"
#include "host/accounts/board_token.h"
#include "host/rlogin/rlogin_handshake.h"
#include "host/rlogin/window_filter.h"
#include "host/accounts/postgres_database.h"
#include "tests/support/temp_data_dir.h"
#include "tests/support/user_database.h"

namespace {

using host::BoardKey;

// 64 hex digits are a well-formed HMAC field; the cases below fail with 63 digits or with a 'g'.
// The digits are lower case, as the parser hands them back.
const std::string kMac(64, 'a');

TEST(HandoverLine, TakesOnlyAWellFormedLine) {
  struct Case {
    std::string line;
    bool good;
  };
  // Each bad line spoils a single field of a good one, so a failure points at the rule that broke.
  // The tag takes letters and digits only, the name must hold something other than spaces, and 65
  // characters are too many for it.
  const Case cases[] = {
      {"@HUB:1700000000:" + kMac + ":Ann Example", true},
      {"@HUB:1700000000:" + kMac + ":Ann:the:Great", true},  // NAME may hold ':'
      {"@hub9:1:" + std::string(64, 'F') + ":A", true},
      {"HUB:1700000000:" + kMac + ":Ann", false},              // no '@'
      {"@HUB:1700000000:" + kMac, false},                      // no name
      {"@HUB:1700000000:" + kMac + ":", false},
      {"@HUB:1700000000:" + kMac + ":   ", false},
      {"@HUB:1700000000:" + kMac + ":Ann\x01", false},
      {"@HUB:1700000000:" + kMac + ":" + std::string(65, 'x'), false},
      {"@HUB:17e9:" + kMac + ":Ann", false},
      {"@HUB::" + kMac + ":Ann", false},
      {"@HUB:" + std::string(19, '1') + ":" + kMac + ":Ann", false},  // past 64 bits
      {"@HUB:1700000000:" + std::string(63, 'a') + ":Ann", false},
      {"@HUB:1700000000:" + std::string(64, 'g') + ":Ann", false},
      {"@TOOLONGTAG:1700000000:" + kMac + ":Ann", false},
      {"@H-B:1700000000:" + kMac + ":Ann", false},
      {"@:1700000000:" + kMac + ":Ann", false},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(host::parse_handover_line(each.line).has_value(), each.good) << each.line;
  }
  // The parser keeps the tag as written but lowers the HMAC, so 64 times 'A' comes back as kMac.
  // The name is everything after the third colon, here "Ann:x".
  std::optional<host::BoardToken> token = host::parse_handover_line("@Hub:1700000000:" + std::string(64, 'A') + ":Ann:x");
  ASSERT_TRUE(token);
  EXPECT_EQ(token->tag, "Hub");
  EXPECT_EQ(token->time, 1700000000);
  EXPECT_EQ(token->mac_hex, kMac);
  EXPECT_EQ(token->name, "Ann:x");
}

TEST(HandoverLine, ATokenMatchesOnlyItsKeyTagTimeAndName) {
  // The match takes a key and a parsed token and no clock, so a fixed time does here. Whether a
  // token is too old is for the gate to judge.
  const BoardKey key = BoardKey::random();
  const std::string token = host::make_board_token(key, "HUB", 1700000000, "Ann");
  std::optional<host::BoardToken> parsed = host::parse_handover_line(host::handover_line(token, "Ann"));
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(host::board_token_matches(key, *parsed));
  EXPECT_FALSE(host::board_token_matches(BoardKey::random(), *parsed));
  // Both lines carry the HMAC made for HUB, 1700000000 and Ann, with the time one second on or the
  // tag one letter off. The ASSERT shows that they still parse, so the refusal comes from the HMAC
  // and not from the form.
  for (const char* other : {"@HUB:1700000001:", "@HUX:1700000000:"}) {
    auto changed = host::parse_handover_line(other + parsed->mac_hex + ":Ann");
    ASSERT_TRUE(changed);
    EXPECT_FALSE(host::board_token_matches(key, *changed)) << other;
  }
  // handover_line() puts a name beside a token without comparing it to the name in the HMAC. Ann's
  // token with "Bob" therefore parses, and only the match turns it down.
  auto renamed = host::parse_handover_line(host::handover_line(token, "Bob"));
  ASSERT_TRUE(renamed);
  EXPECT_FALSE(host::board_token_matches(key, *renamed));
}

TEST(BoardCallerName, CutsTheNameToFitAndKeepsTheTagWhole) {
  EXPECT_EQ(host::board_caller_name("  Ann Example ", "HUB"), "Ann Example@HUB");
  // "@LONGTAG8" takes 9 characters, and the 40 of the name give way until the whole fits
  // kLongestAccountName. A shortened tag could read as another board's.
  const std::string cut = host::board_caller_name(std::string(40, 'x'), "LONGTAG8");
  EXPECT_EQ(cut.size(), host::kLongestAccountName);
  EXPECT_TRUE(cut.ends_with("@LONGTAG8")) << cut;
  // A space where the cut falls goes too.
  EXPECT_EQ(host::board_caller_name(std::string(21, 'x') + " yz", "LONGTAG8"), std::string(21, 'x') + "@LONGTAG8");
  // The folded forms must differ too, or Ann of HUB and Ann of NET would pass for one caller.
  EXPECT_NE(host::fold_account_name(host::board_caller_name("Ann", "HUB")),
            host::fold_account_name(host::board_caller_name("Ann", "NET")));
  // The last '@' parts name and tag, so a board's caller may have an '@' in the name itself. Local
  // account names may not hold one, which keeps them apart from the names of boards' callers.
  EXPECT_EQ(host::board_of_caller("j@ck@HUB"), "HUB");
  EXPECT_EQ(host::board_of_caller("Ann Example"), "");
  EXPECT_NE(host::account_name_problem("Ann@HUB"), "");
}

TEST(RloginHandshake, TakesTheFourStringsInAnyPiecesAndLeavesTheRest) {
  // The literal holds NULs, so its length is given: 1 + 4 + 9 + 12 = 26 bytes for the empty string
  // and the three fields with their NULs.
  const std::string bytes = std::string("\0ann\0HUB:1:ab\0xterm/38400\0", 26) + "typed";
  for (size_t piece : {size_t{1}, size_t{3}, bytes.size()}) {
    host::RloginHandshake handshake;
    std::string rest;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      std::string_view part = std::string_view(bytes).substr(at, piece);
      // feed() returns how many bytes it used, and the caller must keep the others. In pieces of
      // 3, the ninth holds the last two bytes of the handshake and the 't' of "typed", so 2 are
      // used; after that feed() uses none.
      size_t used = handshake.feed(part);
      rest.append(part.substr(used));
    }
    ASSERT_TRUE(handshake.done()) << piece;
    EXPECT_EQ(handshake.client_user(), "ann");
    EXPECT_EQ(handshake.server_user(), "HUB:1:ab");
    EXPECT_EQ(handshake.terminal_type(), "xterm");
    EXPECT_EQ(rest, "typed") << piece;
  }
}

TEST(RloginHandshake, BreaksOnAFirstStringOrAFieldTooLong) {
  host::RloginHandshake not_empty;
  // The first string must be empty, so a 'G' where the first NUL belongs is enough to break the
  // handshake.
  not_empty.feed("GET / HTTP/1.0\r\n");
  EXPECT_TRUE(not_empty.broken());
  host::RloginHandshake too_long;
  // The field runs one byte past the limit and has no closing NUL. The handshake has to break on
  // the length alone, or a client could make it store bytes without end.
  too_long.feed(std::string(1, '\0') + std::string(host::RloginHandshake::kLongestField + 1, 'a'));
  EXPECT_TRUE(too_long.broken());
  EXPECT_FALSE(too_long.done());
}

TEST(WindowFilter, TakesChangesOutOfTheStreamAlsoSplitAndLeavesLookAlikes) {
  // Two 0xff bytes and "ss" mark a change; four 16-bit numbers follow, high byte first: rows
  // 0x001e = 30, columns 0x0084 = 132, and two pixel sizes left at 0.
  const std::string change("\xff\xff" "ss\x00\x1e\x00\x84\x00\x00\x00\x00", 12);  // 30 rows, 132 columns
  // Five 0xff bytes meet where the change begins: the first three are keys and only the last two
  // belong to it, so the filter must give bytes back without losing the start. "sx" at the end
  // fails on the fourth byte, and all four come out as keys. The literals are split because 'b',
  // 'c' and 'd' would be read as digits of the \xff escape.
  const std::string stream = "a\xff" "b\xff\xff" "c\xff\xff\xff" + change + "d" + std::string("\xff\xff" "sx", 4);
  for (size_t piece : {size_t{1}, size_t{5}, stream.size()}) {
    host::WindowFilter filter;
    std::string keys;
    std::optional<host::RloginWindow> window;
    // keys grows from call to call, and window keeps its value through the later calls that find
    // no change.
    for (size_t at = 0; at < stream.size(); at += piece) filter.feed(std::string_view(stream).substr(at, piece), keys, window);
    ASSERT_TRUE(window) << piece;
    EXPECT_EQ(window->rows, 30);
    EXPECT_EQ(window->columns, 132);
    EXPECT_EQ(keys, "a\xff" "b\xff\xff" "c\xff\xff\xff" "d\xff\xff" "sx") << piece;
  }
}

// A database with one board, as `vindel-host board add` leaves it.
struct BoardsDatabase {
  // The members below are initialised before this body runs, so path() and key can be used here.
  // Both stores close at its end, and a test then reads the file with none of them open.
  BoardsDatabase() {
    host::AccountStore accounts(path());
    host::BoardStore boards(path());
    boards.add("HUB", "The Hub", key, 1000);
  }
  std::string path() const { return dir.file_path("users.db"); }

  testing_support::TempDataDir dir;
  BoardKey key = BoardKey::random();
};

TEST(BoardStore, KeepsTheKeySealedAndTheSecretPrivate) {
  BoardsDatabase database;
  std::ifstream file(database.path(), std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  // The key is looked for raw, in base64 and in hex, so that storing it in another spelling would
  // show as well.
  const std::string raw(reinterpret_cast<const char*>(database.key.data()), BoardKey::kSize);
  EXPECT_EQ(bytes.str().find(raw), std::string::npos);
  EXPECT_EQ(bytes.str().find(database.key.base64()), std::string::npos);
  EXPECT_EQ(bytes.str().find(database.key.hex()), std::string::npos);
  struct stat status {};
  ASSERT_EQ(stat(host::BoardSecret::default_path(database.path()).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(status.st_size, 32);

  host::BoardStore boards(database.path());
  // A store opened afresh has to unseal the key from the file. Tags are found in any case: "hub"
  // gives HUB's key, and "Hub" is taken already.
  std::optional<BoardKey> key = boards.key("hub");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->hex(), database.key.hex());
  EXPECT_FALSE(boards.key("NET"));
  EXPECT_EQ(boards.add("Hub", "again", BoardKey::random(), 1001), host::BoardStore::AddResult::kTagTaken);
  // Another secret unseals nothing.
  std::remove(host::BoardSecret::default_path(database.path()).c_str());
  // The new secret opens without trouble, and so does the store; the mismatch shows when a key is
  // unsealed. key() throws then, while an unknown tag gives an empty result.
  host::BoardSecret::open(host::BoardSecret::default_path(database.path()), host::BoardSecret::Use::kMakeIfMissing);
  host::BoardStore after(database.path());
  EXPECT_THROW(after.key("HUB"), host::AccountError);
}

class BoardGateOn : public testing_support::OnEachUserDatabase {};
TALVO_ON_EACH_USER_DATABASE(BoardGateOn);

TEST_P(BoardGateOn, HandsEachTokenOverOnceOnEveryHostAndOnlyWithTheBoardsKey) {
  const std::string users = new_database();
  // The secret's path is passed in because the users' database may be on a server, with no file to
  // put the secret beside. Both hosts need the same secret to unseal the keys.
  const std::string secret = dir().file_path("boards-secret");
  const BoardKey board_key = BoardKey::random();
  // A name that is no UTF-8 comes back byte for byte.
  const std::string name = "The Hub \x8e\xff";
  {
    host::AccountStore accounts(users);
    host::BoardStore boards(users, secret);
    ASSERT_EQ(boards.add("HUB", name, board_key, 1000), host::BoardStore::AddResult::kAdded);
    EXPECT_EQ(boards.add("hub", "again", BoardKey::random(), 1001), host::BoardStore::AddResult::kTagTaken);
    ASSERT_EQ(boards.add("NET", "Net", BoardKey::random(), 1002), host::BoardStore::AddResult::kAdded);
  }
  int64_t now = 1700000000;
  std::vector<std::string> logs;
  auto log = [&](std::string_view line) { logs.emplace_back(line); };
  host::BoardStore first_store(users, secret);
  host::BoardStore second_store(users, secret);
  // Two gates, each with its own store, stand for two hosts on one database. They read the time
  // through a reference to now, so it stands still here.
  host::BoardGate first(first_store, log, [&] { return now; });
  host::BoardGate second(second_store, log, [&] { return now; });
  const std::string line = host::handover_line(host::make_board_token(board_key, "HUB", now - 100, "Ann"), "Ann");

  // The token is 100 seconds old and still good. The caller comes back with the tag in the name,
  // id 0 and no password hash.
  std::optional<host::Account> ann = first.judge(line, "192.0.2.7");
  ASSERT_TRUE(ann);
  EXPECT_EQ(ann->name, "Ann@HUB");
  EXPECT_EQ(ann->id, 0);
  EXPECT_TRUE(ann->password_hash.empty());
  // The second gate has not seen this token itself, so it must learn from the shared database that
  // it is spent.
  EXPECT_FALSE(second.judge(line, "192.0.2.8")) << "a replay on another host";
  EXPECT_EQ(logs.back(), "a board's hand-over from 192.0.2.8 refused: a token of HUB used before");
  std::optional<host::Board> hub = first_store.find("HUB");
  ASSERT_TRUE(hub);
  EXPECT_EQ(hub->name, name);
  EXPECT_EQ(hub->last_call, now);
  EXPECT_EQ(hub->last_address, "192.0.2.7");
  std::vector<std::string> tags;
  for (const host::Board& board : second_store.list()) tags.push_back(board.tag + "/" + board.name);
  EXPECT_EQ(tags, (std::vector<std::string>{"HUB/" + name, "NET/Net"}));

  // A new key: tokens of the old one no longer pass.
  ASSERT_TRUE(first_store.set_key("HUB", BoardKey::random()));
  // Time and name are fresh, so neither age nor replay can be the reason for the refusal. The key
  // was changed through the first store, and the second gate has to see that without being
  // reopened.
  const std::string old_key = host::handover_line(host::make_board_token(board_key, "HUB", now, "Bob"), "Bob");
  EXPECT_FALSE(second.judge(old_key, "192.0.2.7"));
  EXPECT_EQ(logs.back(), "a board's hand-over from 192.0.2.7 refused: a wrong HMAC for HUB");
  EXPECT_FALSE(first_store.set_key("NOPE", BoardKey::random()));
  EXPECT_TRUE(first_store.remove("net"));
  EXPECT_FALSE(second_store.find("NET"));

  if (on_postgres()) {
    // The server holds no key in the clear either.
    host::PostgresDatabase db(users);
    host::PostgresResult sealed = db.run("SELECT encode(sealed_key, 'hex') FROM vindel_boards", {}, "read the keys");
    // One row is left, because NET was removed above.
    ASSERT_EQ(sealed.rows(), 1);
    EXPECT_EQ(sealed.text(0, 0).find(board_key.hex()), std::string::npos);
  }
}

}  // namespace
