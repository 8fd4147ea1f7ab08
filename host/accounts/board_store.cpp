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

// One prepared statement, finalized when it goes.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK) statement_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return statement_ != nullptr; }
  void bind(int index, std::string_view text) {
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void bind_blob(int index, std::string_view bytes) {
    sqlite3_bind_blob(statement_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  }
  void bind(int index, int64_t value) { sqlite3_bind_int64(statement_, index, value); }
  int step() { return sqlite3_step(statement_); }
  int64_t number(int column) { return sqlite3_column_int64(statement_, column); }
  std::string text(int column) {
    const unsigned char* value = sqlite3_column_text(statement_, column);
    return value == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(value));
  }
  std::string blob(int column) {
    const void* value = sqlite3_column_blob(statement_, column);
    return value == nullptr ? std::string()
                            : std::string(static_cast<const char*>(value),
                                          static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
  }
  Board board() {
    Board board;
    board.tag = text(0);
    board.name = text(1);
    board.created = number(2);
    if (sqlite3_column_type(statement_, 3) != SQLITE_NULL) board.last_call = number(3);
    board.last_address = text(4);
    return board;
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

}  // namespace

void BoardStore::Close::operator()(sqlite3* db) const { sqlite3_close(db); }

BoardStore::BoardStore(const std::string& database_path, int busy_wait_ms) : path_(database_path) {
  sqlite3* db = nullptr;
  int status = sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  db_.reset(db);
  if (status != SQLITE_OK) fail("cannot open");
  sqlite3_busy_timeout(db_.get(), busy_wait_ms);
  execute(kLayoutTable, "set up the boards' layout table");
  if (layout_version() < kLayoutVersion) upgrade_layout();
}

BoardStore::~BoardStore() = default;

void BoardStore::fail(const std::string& what) const {
  throw AccountError("user database " + path_ + ": " + what + ": " +
                     (db_ ? sqlite3_errmsg(db_.get()) : "out of memory"));
}

void BoardStore::execute(const char* sql, const char* what) {
  Statement statement(db_.get(), sql);
  if (!statement.ok()) fail(std::string("cannot prepare to ") + what);
  if (statement.step() != SQLITE_DONE) fail(std::string("cannot ") + what);
}

int64_t BoardStore::layout_version() {
  Statement statement(db_.get(), "SELECT MAX(version) FROM board_layout");
  if (!statement.ok() || statement.step() != SQLITE_ROW) fail("cannot read the version of the boards' tables");
  return statement.number(0);
}

// Inside the write lock, so that two programs opening an old file at once
// take each step once.
void BoardStore::upgrade_layout() {
  execute("BEGIN IMMEDIATE", "begin a change");
  try {
    int64_t version = layout_version();
    for (; version < kLayoutVersion; ++version) {
      char* error = nullptr;
      if (sqlite3_exec(db_.get(), kLayoutSteps[version], nullptr, nullptr, &error) != SQLITE_OK) {
        std::string why = error != nullptr ? error : "unknown error";
        sqlite3_free(error);
        throw AccountError("user database " + path_ + ": cannot bring the boards' tables to version " +
                           std::to_string(version + 1) + ": " + why);
      }
    }
    execute("DELETE FROM board_layout", "record the boards' layout version");
    Statement record(db_.get(), "INSERT INTO board_layout (version) VALUES (?1)");
    if (!record.ok()) fail("cannot prepare recording the boards' layout version");
    record.bind(1, kLayoutVersion);
    if (record.step() != SQLITE_DONE) fail("cannot record the boards' layout version");
    execute("COMMIT", "finish a change");
  } catch (...) {
    sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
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
  Statement statement(db_.get(),
                      "INSERT INTO boards (folded_tag, tag, name, sealed_key, created) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!statement.ok()) fail("cannot prepare adding a board");
  statement.bind(1, folded);
  statement.bind(2, tag);
  statement.bind(3, name);
  statement.bind_blob(4, sealed);
  statement.bind(5, now);
  int status = statement.step();
  if (status == SQLITE_CONSTRAINT) return AddResult::kTagTaken;
  if (status != SQLITE_DONE) fail("cannot add a board");
  return AddResult::kAdded;
}

std::optional<Board> BoardStore::find(std::string_view tag) {
  Statement statement(db_.get(), std::string("SELECT ") + kColumns + " FROM boards WHERE folded_tag = ?1");
  if (!statement.ok()) fail("cannot prepare finding a board");
  statement.bind(1, fold_board_tag(tag));
  int status = statement.step();
  if (status == SQLITE_ROW) return statement.board();
  if (status != SQLITE_DONE) fail("cannot look up a board");
  return std::nullopt;
}

std::vector<Board> BoardStore::list() {
  Statement statement(db_.get(), std::string("SELECT ") + kColumns + " FROM boards ORDER BY folded_tag");
  if (!statement.ok()) fail("cannot prepare listing the boards");
  std::vector<Board> boards;
  int status;
  while ((status = statement.step()) == SQLITE_ROW) boards.push_back(statement.board());
  if (status != SQLITE_DONE) fail("cannot list the boards");
  return boards;
}

bool BoardStore::remove(std::string_view tag) {
  Statement statement(db_.get(), "DELETE FROM boards WHERE folded_tag = ?1");
  if (!statement.ok()) fail("cannot prepare removing a board");
  statement.bind(1, fold_board_tag(tag));
  if (statement.step() != SQLITE_DONE) fail("cannot remove a board");
  return sqlite3_changes(db_.get()) > 0;
}

bool BoardStore::set_key(std::string_view tag, const BoardKey& key) {
  const std::string folded = fold_board_tag(tag);
  const std::string sealed = secret(BoardSecret::Use::kMakeIfMissing).seal(folded, key);
  Statement statement(db_.get(), "UPDATE boards SET sealed_key = ?2 WHERE folded_tag = ?1");
  if (!statement.ok()) fail("cannot prepare changing a board's key");
  statement.bind(1, folded);
  statement.bind_blob(2, sealed);
  if (statement.step() != SQLITE_DONE) fail("cannot change a board's key");
  return sqlite3_changes(db_.get()) > 0;
}

std::optional<BoardKey> BoardStore::key(std::string_view tag) {
  const std::string folded = fold_board_tag(tag);
  Statement statement(db_.get(), "SELECT sealed_key FROM boards WHERE folded_tag = ?1");
  if (!statement.ok()) fail("cannot prepare reading a board's key");
  statement.bind(1, folded);
  int status = statement.step();
  if (status == SQLITE_DONE) return std::nullopt;
  if (status != SQLITE_ROW) fail("cannot read a board's key");
  std::optional<BoardKey> key = secret(BoardSecret::Use::kExisting).unseal(folded, statement.blob(0));
  if (!key) {
    throw AccountError("user database " + path_ + ": the key of board " + std::string(tag) +
                       " does not unseal with " + BoardSecret::path_for(path_) + " (give the board a new key)");
  }
  return key;
}

bool BoardStore::use_token(std::string_view mac_hex, int64_t expires, int64_t now) {
  Statement forget(db_.get(), "DELETE FROM board_tokens WHERE expires < ?1");
  if (!forget.ok()) fail("cannot prepare forgetting expired tokens");
  forget.bind(1, now);
  if (forget.step() != SQLITE_DONE) fail("cannot forget expired tokens");
  Statement use(db_.get(), "INSERT OR IGNORE INTO board_tokens (mac, expires) VALUES (?1, ?2)");
  if (!use.ok()) fail("cannot prepare recording a token");
  use.bind(1, mac_hex);
  use.bind(2, expires);
  if (use.step() != SQLITE_DONE) fail("cannot record a token");
  return sqlite3_changes(db_.get()) > 0;
}

void BoardStore::record_call(std::string_view tag, std::string_view address, int64_t now) {
  Statement statement(db_.get(), "UPDATE boards SET last_call = ?2, last_address = ?3 WHERE folded_tag = ?1");
  if (!statement.ok()) fail("cannot prepare recording a board's call");
  statement.bind(1, fold_board_tag(tag));
  statement.bind(2, now);
  statement.bind(3, address);
  if (statement.step() != SQLITE_DONE) fail("cannot record a board's call");
}

}  // namespace host
