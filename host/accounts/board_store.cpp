#include "host/accounts/board_store.h"

#include <sqlite3.h>

#include "host/accounts/board_names.h"

namespace host {
namespace {

constexpr const char* kLayoutTable = "CREATE TABLE IF NOT EXISTS board_layout (version INTEGER NOT NULL)";
// The layout's steps, in order: step N brings the tables of version N - 1
// to version N. Version 0 has none of them.
constexpr const char* kLayoutSteps[] = {
    // 1: the boards, and the tokens they have used.
    "CREATE TABLE boards ("
    "  folded_tag TEXT PRIMARY KEY,"
    "  tag TEXT NOT NULL,"
    "  name TEXT NOT NULL,"
    "  sealed_key BLOB NOT NULL,"
    "  created INTEGER NOT NULL,"
    "  last_call INTEGER,"
    "  last_address TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE board_tokens ("
    "  mac TEXT PRIMARY KEY,"
    "  expires INTEGER NOT NULL)",
};
constexpr int64_t kLayoutVersion = sizeof kLayoutSteps / sizeof kLayoutSteps[0];
constexpr const char* kColumns = "tag, name, created, last_call, last_address";

Board read_board(SqliteStatement& row) {
  Board board;
  board.tag = row.text(0);
  board.name = row.text(1);
  board.created = row.number(2);
  if (!row.is_null(3)) board.last_call = row.number(3);
  board.last_address = row.text(4);
  return board;
}

}  // namespace

BoardStore::BoardStore(const std::string& database_path, int busy_wait_ms)
    : path_(database_path), db_(path_, busy_wait_ms) {
  db_.execute(kLayoutTable, "set up the boards' layout table");
  if (layout_version() < kLayoutVersion) upgrade_layout();
}

BoardStore::~BoardStore() = default;

int64_t BoardStore::layout_version() {
  SqliteStatement statement(db_, "SELECT MAX(version) FROM board_layout");
  if (!statement.ok() || statement.step() != SQLITE_ROW) db_.fail("cannot read the version of the boards' tables");
  return statement.number(0);
}

// Inside the write lock, so that two programs opening an old file at once
// take each step once.
void BoardStore::upgrade_layout() {
  SqliteTransaction change(db_);
  for (int64_t version = layout_version(); version < kLayoutVersion; ++version) {
    db_.execute_script(kLayoutSteps[version],
                       "cannot bring the boards' tables to version " + std::to_string(version + 1));
  }
  db_.execute("DELETE FROM board_layout", "record the boards' layout version");
  SqliteStatement record(db_, "INSERT INTO board_layout (version) VALUES (?1)");
  if (!record.ok()) db_.fail("cannot prepare recording the boards' layout version");
  record.bind(1, kLayoutVersion);
  if (record.step() != SQLITE_DONE) db_.fail("cannot record the boards' layout version");
  change.commit();
}

const BoardSecret& BoardStore::secret(BoardSecret::Use use) {
  if (!secret_) secret_ = BoardSecret::open(path_, use);
  return *secret_;
}

BoardStore::AddResult BoardStore::add(std::string_view tag, std::string_view name, const BoardKey& key,
                                      int64_t now) {
  if (std::string problem = board_tag_problem(tag); !problem.empty()) {
    throw AccountError("board \"" + std::string(tag) + "\": " + problem);
  }
  const std::string folded = fold_board_tag(tag);
  const std::string sealed = secret(BoardSecret::Use::kMakeIfMissing).seal(folded, key);
  SqliteStatement statement(
      db_, "INSERT INTO boards (folded_tag, tag, name, sealed_key, created) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!statement.ok()) db_.fail("cannot prepare adding a board");
  statement.bind(1, folded);
  statement.bind(2, tag);
  statement.bind(3, name);
  statement.bind_blob(4, sealed);
  statement.bind(5, now);
  int status = statement.step();
  if (status == SQLITE_CONSTRAINT) return AddResult::kTagTaken;
  if (status != SQLITE_DONE) db_.fail("cannot add a board");
  return AddResult::kAdded;
}

std::optional<Board> BoardStore::find(std::string_view tag) {
  SqliteStatement statement(db_, std::string("SELECT ") + kColumns + " FROM boards WHERE folded_tag = ?1");
  if (!statement.ok()) db_.fail("cannot prepare finding a board");
  statement.bind(1, fold_board_tag(tag));
  int status = statement.step();
  if (status == SQLITE_ROW) return read_board(statement);
  if (status != SQLITE_DONE) db_.fail("cannot look up a board");
  return std::nullopt;
}

std::vector<Board> BoardStore::list() {
  SqliteStatement statement(db_, std::string("SELECT ") + kColumns + " FROM boards ORDER BY folded_tag");
  if (!statement.ok()) db_.fail("cannot prepare listing the boards");
  std::vector<Board> boards;
  int status;
  while ((status = statement.step()) == SQLITE_ROW) boards.push_back(read_board(statement));
  if (status != SQLITE_DONE) db_.fail("cannot list the boards");
  return boards;
}

bool BoardStore::remove(std::string_view tag) {
  SqliteStatement statement(db_, "DELETE FROM boards WHERE folded_tag = ?1");
  if (!statement.ok()) db_.fail("cannot prepare removing a board");
  statement.bind(1, fold_board_tag(tag));
  if (statement.step() != SQLITE_DONE) db_.fail("cannot remove a board");
  return db_.changes() > 0;
}

bool BoardStore::set_key(std::string_view tag, const BoardKey& key) {
  const std::string folded = fold_board_tag(tag);
  const std::string sealed = secret(BoardSecret::Use::kMakeIfMissing).seal(folded, key);
  SqliteStatement statement(db_, "UPDATE boards SET sealed_key = ?2 WHERE folded_tag = ?1");
  if (!statement.ok()) db_.fail("cannot prepare changing a board's key");
  statement.bind(1, folded);
  statement.bind_blob(2, sealed);
  if (statement.step() != SQLITE_DONE) db_.fail("cannot change a board's key");
  return db_.changes() > 0;
}

std::optional<BoardKey> BoardStore::key(std::string_view tag) {
  const std::string folded = fold_board_tag(tag);
  SqliteStatement statement(db_, "SELECT sealed_key FROM boards WHERE folded_tag = ?1");
  if (!statement.ok()) db_.fail("cannot prepare reading a board's key");
  statement.bind(1, folded);
  int status = statement.step();
  if (status == SQLITE_DONE) return std::nullopt;
  if (status != SQLITE_ROW) db_.fail("cannot read a board's key");
  std::optional<BoardKey> key = secret(BoardSecret::Use::kExisting).unseal(folded, statement.blob(0));
  if (!key) {
    throw AccountError("user database " + path_ + ": the key of board " + std::string(tag) +
                       " does not unseal with " + BoardSecret::path_for(path_) + " (give the board a new key)");
  }
  return key;
}

bool BoardStore::use_token(std::string_view mac_hex, int64_t expires, int64_t now) {
  SqliteStatement forget(db_, "DELETE FROM board_tokens WHERE expires < ?1");
  if (!forget.ok()) db_.fail("cannot prepare forgetting expired tokens");
  forget.bind(1, now);
  if (forget.step() != SQLITE_DONE) db_.fail("cannot forget expired tokens");
  SqliteStatement use(db_, "INSERT OR IGNORE INTO board_tokens (mac, expires) VALUES (?1, ?2)");
  if (!use.ok()) db_.fail("cannot prepare recording a token");
  use.bind(1, mac_hex);
  use.bind(2, expires);
  if (use.step() != SQLITE_DONE) db_.fail("cannot record a token");
  return db_.changes() > 0;
}

void BoardStore::record_call(std::string_view tag, std::string_view address, int64_t now) {
  SqliteStatement statement(db_, "UPDATE boards SET last_call = ?2, last_address = ?3 WHERE folded_tag = ?1");
  if (!statement.ok()) db_.fail("cannot prepare recording a board's call");
  statement.bind(1, fold_board_tag(tag));
  statement.bind(2, now);
  statement.bind(3, address);
  if (statement.step() != SQLITE_DONE) db_.fail("cannot record a board's call");
}

}  // namespace host
