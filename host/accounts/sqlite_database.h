// The user database file held open, with its prepared statements and its
// write transactions: what the stores of host/accounts/ (AccountStore,
// BoardStore) share, so that each keeps only its own tables and queries.
//
//   SqliteDatabase db(path, busy_wait_ms);     // the file must exist
//   SqliteStatement find(db, "SELECT name FROM accounts WHERE id = ?1");
//   if (!find.ok()) db.fail("cannot prepare finding an account");
//   find.bind(1, id);
//   if (find.step() == SQLITE_ROW) name = find.text(0);
//
//   SqliteTransaction change(db);              // waits for the write lock
//   ...
//   change.commit();                           // else undone when it goes
//
// Errors throw AccountError "user database PATH: WHAT: SQLite's reason".
// Values are bound, never spliced into the text of a statement.
#ifndef TALVO_HOST_ACCOUNTS_SQLITE_DATABASE_H_
#define TALVO_HOST_ACCOUNTS_SQLITE_DATABASE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace host {

class SqliteDatabase {
 public:
  // Opens an existing file for reading and writing; a statement waits up
  // to `busy_wait_ms` for another program's write.
  SqliteDatabase(const std::string& path, int busy_wait_ms);
  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  // Throws "user database PATH: WHAT: " and SQLite's reason for the last
  // statement that failed.
  [[noreturn]] void fail(const std::string& what) const;
  // Runs one statement with no values and no rows; fails with "cannot
  // prepare to WHAT" or "cannot WHAT".
  void execute(const char* sql, const char* what);
  // Runs several statements parted by ';'; fails with "WHAT: " and the
  // reason.
  void execute_script(const char* sql, const std::string& what);
  // How many rows the last INSERT, UPDATE or DELETE changed.
  int changes() const;

  sqlite3* handle() const { return db_.get(); }

 private:
  struct Close {
    void operator()(sqlite3* db) const;
  };

  std::string path_;
  std::unique_ptr<sqlite3, Close> db_;
};

// One prepared statement, finalized when it goes. A statement that does not
// prepare is not ok(); the caller says what failed with db.fail().
class SqliteStatement {
 public:
  SqliteStatement(const SqliteDatabase& db, const std::string& sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  bool ok() const { return statement_ != nullptr; }
  // Values for ?1, ?2, ...: copied, so that they need not outlive the call.
  void bind(int index, std::string_view text);
  void bind(int index, int64_t value);
  void bind_blob(int index, std::string_view bytes);
  // SQLITE_ROW, SQLITE_DONE or the error.
  int step();

  // The current row's columns, from 0. A NULL reads as 0 or "".
  bool is_null(int column);
  int64_t number(int column);
  std::string text(int column);
  std::string blob(int column);

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// Takes the file's write lock at once (BEGIN IMMEDIATE), so that what is
// read inside is still so when it is written. Rolled back when it goes
// uncommitted, as when an exception leaves the scope.
class SqliteTransaction {
 public:
  explicit SqliteTransaction(SqliteDatabase& db);
  ~SqliteTransaction();
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;
  void commit();

 private:
  SqliteDatabase& db_;
  bool open_ = true;
};

}  // namespace host

#endif  // TALVO_HOST_ACCOUNTS_SQLITE_DATABASE_H_
