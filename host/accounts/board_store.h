// The linked boards whose callers this host takes (host/accounts/
// board_gate.h), in tables of their own in the user database: an SQLite
// file (host/accounts/sqlite_board_tables.h) or the board's PostgreSQL
// server (host/accounts/postgres_board_tables.h), as the accounts are.
//
//   BoardStore boards("users.db");                 // the file exists already
//   BoardStore shared("postgresql://talvo@db/board", "/var/lib/talvo/vindel-boards-secret");
//   boards.add("HUB", "The Hub BBS", BoardKey::random(), now);
//   std::optional<Board> hub = boards.find("hub");  // tags are case-blind
//   std::optional<BoardKey> key = boards.key("HUB");
//   bool first = boards.use_token(mac_hex, expires, now);   // false: a replay
//   boards.record_call("HUB", "203.0.113.7", now);
//
// A board's key is stored sealed (host/accounts/board_secret.h), never in
// the clear: adding a board or a new key makes the secret file if it is
// missing; reading a key needs it. The secret file is `secret_path`, or
// when that is empty BoardSecret::default_path() of the database.
//
// The tokens used are kept until they expire, in the database, so that one
// token hands a caller over once, whichever host (on the same database)
// sees it, and also after a restart. The boards' tables have a layout
// version of their own, brought up to date on opening as the accounts'
// layout is (host/accounts/account_store.h). Every query takes its values
// bound; errors throw AccountError naming the database and what failed.
#ifndef TALVO_HOST_ACCOUNTS_BOARD_STORE_H_
#define TALVO_HOST_ACCOUNTS_BOARD_STORE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/accounts/account_store.h"
#include "host/accounts/board_key.h"
#include "host/accounts/board_secret.h"
#include "host/accounts/board_tables.h"

namespace host {

class BoardStore {
 public:
  // Opens the boards' tables in an existing database file (made by an
  // AccountStore), or in a server's database, making them if they are new.
  explicit BoardStore(const std::string& database, const std::string& secret_path = "",
                      int busy_wait_ms = AccountStore::kHostBusyWaitMs);
  ~BoardStore();
  BoardStore(const BoardStore&) = delete;
  BoardStore& operator=(const BoardStore&) = delete;

  using AddResult = BoardAddResult;
  // Throws AccountError for a tag that board_tag_problem() refuses.
  AddResult add(std::string_view tag, std::string_view name, const BoardKey& key, int64_t now);
  std::optional<Board> find(std::string_view tag);
  std::vector<Board> list();
  // False when there is no such board.
  bool remove(std::string_view tag);
  bool set_key(std::string_view tag, const BoardKey& key);
  // The board's key, unsealed; nothing when there is no such board.
  // Throws when the key cannot be unsealed (the secret file is missing or
  // not the one it was sealed with).
  std::optional<BoardKey> key(std::string_view tag);

  // Marks a token (by its HMAC) used until `expires`, forgetting those
  // expired at `now`; false when it was used already.
  bool use_token(std::string_view mac_hex, int64_t expires, int64_t now);
  void record_call(std::string_view tag, std::string_view address, int64_t now);

  // The secret file this store seals and unseals with.
  const std::string& secret_path() const { return secret_path_; }

 private:
  const BoardSecret& secret(BoardSecret::Use use);

  std::string shown_database_;
  std::string secret_path_;
  std::unique_ptr<BoardTables> tables_;
  std::optional<BoardSecret> secret_;
};

}  // namespace host

#endif  // TALVO_HOST_ACCOUNTS_BOARD_STORE_H_
