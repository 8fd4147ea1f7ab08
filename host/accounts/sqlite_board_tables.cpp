/*
 * Stores the linked boards and the tokens they have used in the user database file. Opening
 * creates board_layout, then takes the layout steps whose version is not yet recorded there. A
 * board's key passes through as opaque bytes: nothing here seals or opens it, and it is read by
 * sealed_key alone, not as part of a Board. Lookups compare the folded tag as given, so callers
 * must fold it first. Failed statements end in db_.fail(), which throws.
 */
#include "host/accounts/sqlite_board_tables.h"

#include <sqlite3.h>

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
// 1 at present. The CREATE TABLE statements of that step lack IF NOT EXISTS, so running it twice
// would fail; later changes go in as new steps at the end.
constexpr int64_t kLayoutVersion = sizeof kLayoutSteps / sizeof kLayoutSteps[0];
// read_board reads these by position. sealed_key is left out, so a Board from find or list carries
// no key.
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

SqliteBoardTables::SqliteBoardTables(const std::string& path, int busy_wait_ms) : db_(path, busy_wait_ms) {
  db_.execute(kLayoutTable, "set up the boards' layout table");
  if (layout_version() < kLayoutVersion) upgrade_layout();
}

int64_t SqliteBoardTables::layout_version() {
  // MAX gives one row even for an empty table, with NULL in it, which number() reads as 0. A plain
  // SELECT would give no row for a new file, and the test below would then fail the opening.
  SqliteStatement statement(db_, "SELECT MAX(version) FROM board_layout");
  if (!statement.ok() || statement.step() != SQLITE_ROW) db_.fail("cannot read the version of the boards' tables");
  return statement.number(0);
}

// Inside the write lock, so that two programs opening an old file at once
// take each step once.
void SqliteBoardTables::upgrade_layout() {
  SqliteTransaction change(db_);
  // The constructor read the version before the lock was held, so another program may have raised
  // it since.
  int64_t version = layout_version();
  if (version >= kLayoutVersion) return;  // another program took the steps meanwhile
  for (; version < kLayoutVersion; ++version) {
    db_.execute_script(kLayoutSteps[version],
                       "cannot bring the boards' tables to version " + std::to_string(version + 1));
  }
  // Clears earlier records so that a single row remains. This shares the transaction with the
  // steps, so the tables and their recorded version change together or not at all.
  db_.execute("DELETE FROM board_layout", "record the boards' layout version");
  SqliteStatement record(db_, "INSERT INTO board_layout (version) VALUES (?1)");
  if (!record.ok()) db_.fail("cannot prepare recording the boards' layout version");
  record.bind(1, kLayoutVersion);
  if (record.step() != SQLITE_DONE) db_.fail("cannot record the boards' layout version");
  change.commit();
}

BoardAddResult SqliteBoardTables::add(const std::string& folded, std::string_view tag, std::string_view name,
                                      const std::string& sealed_key, int64_t now) {
  SqliteStatement statement(
      db_, "INSERT INTO boards (folded_tag, tag, name, sealed_key, created) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!statement.ok()) db_.fail("cannot prepare adding a board");
  statement.bind(1, folded);
  statement.bind(2, tag);
  statement.bind(3, name);
  statement.bind_blob(4, sealed_key);
  statement.bind(5, now);
  int status = statement.step();
  // The primary key on folded_tag refuses a second board with the same folded tag, so adding needs
  // no lookup first.
  if (status == SQLITE_CONSTRAINT) return BoardAddResult::kTagTaken;
  if (status != SQLITE_DONE) db_.fail("cannot add a board");
  return BoardAddResult::kAdded;
}

std::optional<Board> SqliteBoardTables::find(const std::string& folded) {
  SqliteStatement statement(db_, std::string("SELECT ") + kColumns + " FROM boards WHERE folded_tag = ?1");
  if (!statement.ok()) db_.fail("cannot prepare finding a board");
  statement.bind(1, folded);
  int status = statement.step();
  if (status == SQLITE_ROW) return read_board(statement);
  if (status != SQLITE_DONE) db_.fail("cannot look up a board");
  return std::nullopt;
}

std::vector<Board> SqliteBoardTables::list() {
  SqliteStatement statement(db_, std::string("SELECT ") + kColumns + " FROM boards ORDER BY folded_tag");
  if (!statement.ok()) db_.fail("cannot prepare listing the boards");
  std::vector<Board> boards;
  int status;
  while ((status = statement.step()) == SQLITE_ROW) boards.push_back(read_board(statement));
  if (status != SQLITE_DONE) db_.fail("cannot list the boards");
  return boards;
}

bool SqliteBoardTables::remove(const std::string& folded) {
  SqliteStatement statement(db_, "DELETE FROM boards WHERE folded_tag = ?1");
  if (!statement.ok()) db_.fail("cannot prepare removing a board");
  statement.bind(1, folded);
  if (statement.step() != SQLITE_DONE) db_.fail("cannot remove a board");
  // board_tokens holds no tag, so the tokens that a removed board has used stay until use_token
  // finds them expired.
  return db_.changes() > 0;
}

bool SqliteBoardTables::set_sealed_key(const std::string& folded, const std::string& sealed_key) {
  SqliteStatement statement(db_, "UPDATE boards SET sealed_key = ?2 WHERE folded_tag = ?1");
  if (!statement.ok()) db_.fail("cannot prepare changing a board's key");
  statement.bind(1, folded);
  statement.bind_blob(2, sealed_key);
  if (statement.step() != SQLITE_DONE) db_.fail("cannot change a board's key");
  return db_.changes() > 0;
}

std::optional<std::string> SqliteBoardTables::sealed_key(const std::string& folded) {
  SqliteStatement statement(db_, "SELECT sealed_key FROM boards WHERE folded_tag = ?1");
  if (!statement.ok()) db_.fail("cannot prepare reading a board's key");
  statement.bind(1, folded);
  int status = statement.step();
  if (status == SQLITE_DONE) return std::nullopt;
  if (status != SQLITE_ROW) db_.fail("cannot read a board's key");
  return statement.blob(0);
}

bool SqliteBoardTables::use_token(std::string_view mac_hex, int64_t expires, int64_t now) {
  // Dropping expired rows first keeps the table from growing without end. With now 1000, a row
  // with expires 999 goes and one with 1000 stays. Once its row is gone a MAC counts as unused
  // again, so `expires` must not come before the time when the token stops being accepted.
  SqliteStatement forget(db_, "DELETE FROM board_tokens WHERE expires < ?1");
  if (!forget.ok()) db_.fail("cannot prepare forgetting expired tokens");
  forget.bind(1, now);
  if (forget.step() != SQLITE_DONE) db_.fail("cannot forget expired tokens");
  // The primary key on mac lets one statement both check and record. The first use inserts a row,
  // so changes() is 1 and the result true; a second use is ignored, so changes() is 0 and the
  // result false. Two programs presenting the same token at once cannot both get true.
  SqliteStatement use(db_, "INSERT OR IGNORE INTO board_tokens (mac, expires) VALUES (?1, ?2)");
  if (!use.ok()) db_.fail("cannot prepare recording a token");
  use.bind(1, mac_hex);
  use.bind(2, expires);
  if (use.step() != SQLITE_DONE) db_.fail("cannot record a token");
  return db_.changes() > 0;
}

void SqliteBoardTables::record_call(const std::string& folded, std::string_view address, int64_t now) {
  SqliteStatement statement(db_, "UPDATE boards SET last_call = ?2, last_address = ?3 WHERE folded_tag = ?1");
  if (!statement.ok()) db_.fail("cannot prepare recording a board's call");
  statement.bind(1, folded);
  statement.bind(2, now);
  statement.bind(3, address);
  if (statement.step() != SQLITE_DONE) db_.fail("cannot record a board's call");
}

}  // namespace host
