/*
 * Wraps one SQLite connection, its statements and its write transactions so that their lifetimes
 * follow scope. A SqliteStatement reports failure through ok() or the status from step(), and its
 * user turns that into an AccountError with fail(), which reads SQLite's latest message and so
 * must come before other use of the connection. Statements and transactions borrow the handle and
 * must be gone before the database closes.
 */
#include "host/accounts/sqlite_database.h"

#include <sqlite3.h>

#include "host/accounts/account_store.h"

namespace host {

void SqliteDatabase::Close::operator()(sqlite3* db) const { sqlite3_close(db); }

SqliteDatabase::SqliteDatabase(const std::string& path, int busy_wait_ms) : path_(path) {
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file is an error.
  int status = sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  // SQLite hands back a handle even when opening fails, unless memory ran out. Stored first, it
  // gives fail() its message and is closed as the exception leaves.
  db_.reset(db);
  if (status != SQLITE_OK) fail("cannot open");
  sqlite3_busy_timeout(db_.get(), busy_wait_ms);
}

SqliteDatabase::~SqliteDatabase() = default;

void SqliteDatabase::fail(const std::string& what) const {
  throw AccountError("user database " + path_ + ": " + what + ": " +
                     (db_ ? sqlite3_errmsg(db_.get()) : "out of memory"));
}

void SqliteDatabase::execute(const char* sql, const char* what) {
  SqliteStatement statement(*this, sql);
  if (!statement.ok()) fail(std::string("cannot prepare to ") + what);
  if (statement.step() != SQLITE_DONE) fail(std::string("cannot ") + what);
}

void SqliteDatabase::execute_script(const char* sql, const std::string& what) {
  char* error = nullptr;
  // Stops at the first failing statement; those before it stand unless a surrounding
  // SqliteTransaction undoes them.
  if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &error) != SQLITE_OK) {
    // Copied because SQLite owns the message's memory, which is freed before the throw.
    std::string why = error != nullptr ? error : "unknown error";
    sqlite3_free(error);
    throw AccountError("user database " + path_ + ": " + what + ": " + why);
  }
}

int SqliteDatabase::changes() const { return sqlite3_changes(db_.get()); }

SqliteStatement::SqliteStatement(const SqliteDatabase& db, const std::string& sql) {
  if (sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK) statement_ = nullptr;
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

void SqliteStatement::bind(int index, std::string_view text) {
  sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void SqliteStatement::bind(int index, int64_t value) { sqlite3_bind_int64(statement_, index, value); }

void SqliteStatement::bind_blob(int index, std::string_view bytes) {
  sqlite3_bind_blob(statement_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

int SqliteStatement::step() { return sqlite3_step(statement_); }

bool SqliteStatement::is_null(int column) { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

int64_t SqliteStatement::number(int column) { return sqlite3_column_int64(statement_, column); }

std::string SqliteStatement::text(int column) {
  const unsigned char* value = sqlite3_column_text(statement_, column);
  return value == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(value));
}

std::string SqliteStatement::blob(int column) {
  const void* value = sqlite3_column_blob(statement_, column);
  return value == nullptr ? std::string()
                          : std::string(static_cast<const char*>(value),
                                        static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
}

SqliteTransaction::SqliteTransaction(SqliteDatabase& db) : db_(db) { db_.execute("BEGIN IMMEDIATE", "begin a change"); }

SqliteTransaction::~SqliteTransaction() {
  // Calls SQLite directly, since execute() can throw and a destructor must not.
  if (open_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void SqliteTransaction::commit() {
  db_.execute("COMMIT", "finish a change");
  // Reached only when COMMIT succeeded; after a failure open_ stays true and the destructor rolls
  // back.
  open_ = false;
}

}  // namespace host
