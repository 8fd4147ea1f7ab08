/*
 * Keeps user accounts and login tallies in SQLite tables over one connection, db_. Opening creates
 * the two tables if absent, then runs the layout steps that the file's user_version lacks. The
 * queries share one path: prepare, bind, step, and db_.fail(), which throws, on an unexpected
 * status. Between begin_change and commit_change they run inside the transaction held in change_,
 * so a caller can read a tally, alter it and save it with no other program writing in between.
 * Names are compared as given, so callers must fold them first.
 */
#include "host/accounts/sqlite_account_tables.h"

#include <sqlite3.h>

namespace host {
namespace {

// Version 0 of the layout. IF NOT EXISTS leaves a table that is already there as it is, so a
// column added here would not reach older files: it belongs in a new step.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS accounts ("
    "  id INTEGER PRIMARY KEY,"
    "  name TEXT NOT NULL,"
    "  folded_name TEXT NOT NULL UNIQUE,"
    "  password_hash TEXT NOT NULL,"
    "  sysop INTEGER NOT NULL DEFAULT 0,"
    "  created INTEGER NOT NULL,"
    "  last_call INTEGER)";
// A new file gets this table first and step 1 after it. With `checking` listed here too, step 1
// would fail there on a duplicate column.
constexpr const char* kTallySchema =
    "CREATE TABLE IF NOT EXISTS login_tallies ("
    "  kind INTEGER NOT NULL,"
    "  key TEXT NOT NULL,"
    "  count INTEGER NOT NULL,"
    "  last INTEGER NOT NULL,"
    "  held_until INTEGER NOT NULL,"
    "  PRIMARY KEY (kind, key))";
// The layout's later steps, in order: step N brings a file of version N - 1
// to version N. Version 0 is the first layout above.
constexpr const char* kSchemaSteps[] = {
    // 1: the guesses whose check has not ended yet.
    "ALTER TABLE login_tallies ADD COLUMN checking INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE login_tallies ADD COLUMN checking_since INTEGER NOT NULL DEFAULT 0",
};
constexpr int64_t kSchemaVersion = sizeof kSchemaSteps / sizeof kSchemaSteps[0];
// read_account reads these by position, so the order here and the indexes there must change
// together.
constexpr const char* kColumns = "id, name, password_hash, sysop, created, last_call";

Account read_account(SqliteStatement& row) {
  Account account;
  account.id = row.number(0);
  account.name = row.text(1);
  account.password_hash = row.text(2);
  account.sysop = row.number(3) != 0;
  account.created = row.number(4);
  // NULL until the first record_call; number() would turn it into 0, which is a time too.
  if (!row.is_null(5)) account.last_call = row.number(5);
  return account;
}

}  // namespace

SqliteAccountTables::SqliteAccountTables(const std::string& path, int busy_wait_ms) : db_(path, busy_wait_ms) {
  db_.execute(kSchema, "set up the accounts table");
  db_.execute(kTallySchema, "set up the tallies table");
  if (schema_version() < kSchemaVersion) upgrade_schema();
}

int64_t SqliteAccountTables::schema_version() {
  SqliteStatement statement(db_, "PRAGMA user_version");
  if (!statement.ok() || statement.step() != SQLITE_ROW) db_.fail("cannot read the version of the file's layout");
  return statement.number(0);
}

// Inside the write lock, so that two programs opening an old file at once
// take each step once.
void SqliteAccountTables::upgrade_schema() {
  SqliteTransaction change(db_);
  // Read again now that the lock is held: the constructor read it without the lock, and a step run
  // twice would fail on the columns it had already added.
  int64_t version = schema_version();
  if (version >= kSchemaVersion) return;  // another program took the steps meanwhile
  for (; version < kSchemaVersion; ++version) {
    db_.execute_script(kSchemaSteps[version], "cannot bring the layout to version " + std::to_string(version + 1));
  }
  db_.execute(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str(), "record the layout's version");
  change.commit();
}

void SqliteAccountTables::begin_change() { change_.emplace(db_); }

void SqliteAccountTables::commit_change() {
  // If COMMIT throws, change_ stays set, and undo_change or the end of this object still rolls
  // back.
  change_->commit();
  change_.reset();
}

void SqliteAccountTables::undo_change() noexcept { change_.reset(); }

AccountAddResult SqliteAccountTables::add(std::string_view name, const std::string& folded,
                                          const std::string& password_hash, bool sysop, int64_t now) {
  SqliteStatement statement(db_,
                            "INSERT INTO accounts (name, folded_name, password_hash, sysop, created) "
                            "VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!statement.ok()) db_.fail("cannot prepare adding an account");
  statement.bind(1, name);
  statement.bind(2, folded);
  statement.bind(3, password_hash);
  statement.bind(4, int64_t{sysop ? 1 : 0});
  statement.bind(5, now);
  int status = statement.step();
  // folded_name is UNIQUE, so SQLite itself refuses a second name that folds the same, with no gap
  // between a check and the insert.
  if (status == SQLITE_CONSTRAINT) return AccountAddResult::kNameTaken;
  if (status != SQLITE_DONE) db_.fail("cannot add an account");
  return AccountAddResult::kAdded;
}

std::optional<Account> SqliteAccountTables::find(const std::string& folded) {
  SqliteStatement statement(db_, std::string("SELECT ") + kColumns + " FROM accounts WHERE folded_name = ?1");
  if (!statement.ok()) db_.fail("cannot prepare finding an account");
  statement.bind(1, folded);
  int status = statement.step();
  if (status == SQLITE_ROW) return read_account(statement);
  if (status != SQLITE_DONE) db_.fail("cannot look up an account");
  return std::nullopt;
}

void SqliteAccountTables::record_call(int64_t id, int64_t now) {
  SqliteStatement statement(db_, "UPDATE accounts SET last_call = ?1 WHERE id = ?2");
  if (!statement.ok()) db_.fail("cannot prepare recording a call");
  statement.bind(1, now);
  statement.bind(2, id);
  if (statement.step() != SQLITE_DONE) db_.fail("cannot record a call");
}

std::vector<Account> SqliteAccountTables::list() {
  SqliteStatement statement(db_, std::string("SELECT ") + kColumns + " FROM accounts ORDER BY folded_name");
  if (!statement.ok()) db_.fail("cannot prepare listing the accounts");
  std::vector<Account> accounts;
  int status;
  while ((status = statement.step()) == SQLITE_ROW) accounts.push_back(read_account(statement));
  // The loop ends on an error as well as after the last row; unchecked, a list cut short would
  // pass for the whole.
  if (status != SQLITE_DONE) db_.fail("cannot list the accounts");
  return accounts;
}

LoginTally SqliteAccountTables::tally(TallyKind kind, std::string_view key) {
  SqliteStatement statement(db_,
                            "SELECT count, last, held_until, checking, checking_since FROM login_tallies "
                            "WHERE kind = ?1 AND key = ?2");
  if (!statement.ok()) db_.fail("cannot prepare reading a tally");
  statement.bind(1, static_cast<int64_t>(kind));
  statement.bind(2, key);
  // With no row for the key, the caller gets this default tally and no sign that the row was
  // missing.
  LoginTally tally;
  int status = statement.step();
  if (status == SQLITE_ROW) {
    tally.count = static_cast<int>(statement.number(0));
    tally.last = statement.number(1);
    tally.held_until = statement.number(2);
    tally.checking = static_cast<int>(statement.number(3));
    tally.checking_since = statement.number(4);
  } else if (status != SQLITE_DONE) {
    db_.fail("cannot read a tally");
  }
  return tally;
}

void SqliteAccountTables::save_tally(TallyKind kind, std::string_view key, const LoginTally& tally) {
  // Replaces the whole row of this kind and key, so a column left out here would lose its stored
  // value instead of keeping it.
  SqliteStatement statement(db_,
                            "INSERT OR REPLACE INTO login_tallies (kind, key, count, last, held_until, checking, "
                            "checking_since) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!statement.ok()) db_.fail("cannot prepare storing a tally");
  statement.bind(1, static_cast<int64_t>(kind));
  statement.bind(2, key);
  statement.bind(3, int64_t{tally.count});
  statement.bind(4, tally.last);
  statement.bind(5, tally.held_until);
  statement.bind(6, int64_t{tally.checking});
  statement.bind(7, tally.checking_since);
  if (statement.step() != SQLITE_DONE) db_.fail("cannot store a tally");
}

void SqliteAccountTables::forget_tally(TallyKind kind, std::string_view key) {
  SqliteStatement statement(db_, "DELETE FROM login_tallies WHERE kind = ?1 AND key = ?2");
  if (!statement.ok()) db_.fail("cannot prepare forgetting a tally");
  statement.bind(1, static_cast<int64_t>(kind));
  statement.bind(2, key);
  if (statement.step() != SQLITE_DONE) db_.fail("cannot forget a tally");
}

void SqliteAccountTables::forget_tallies(int64_t time) {
  // A row goes when nothing in it reaches `time`. With time 1000, last 900 and held_until 950, it
  // goes if checking is 0 or checking_since is 990; a held_until of 1000 keeps it, as the
  // comparisons are strict.
  SqliteStatement statement(db_,
                            "DELETE FROM login_tallies WHERE last < ?1 AND held_until < ?1 "
                            "AND (checking = 0 OR checking_since < ?1)");
  if (!statement.ok()) db_.fail("cannot prepare forgetting old tallies");
  statement.bind(1, time);
  if (statement.step() != SQLITE_DONE) db_.fail("cannot forget old tallies");
}

// `text` and `number` both go to ?2, so at most one may be given, and neither when the statement
// has no ?2, as in remove.
bool SqliteAccountTables::change(const char* sql, const std::string& folded, const std::string* text,
                                 std::optional<int64_t> number, const char* what) {
  SqliteStatement statement(db_, sql);
  if (!statement.ok()) db_.fail(std::string("cannot prepare to ") + what);
  statement.bind(1, folded);
  if (text != nullptr) statement.bind(2, *text);
  // Tests that a number was given, not its value: set_sysop with false passes 0, which must be
  // bound, or ?2 would be NULL and break the column's NOT NULL.
  if (number) statement.bind(2, *number);
  if (statement.step() != SQLITE_DONE) db_.fail(std::string("cannot ") + what);
  // SQLite counts the rows an UPDATE matched even when the value stays the same, so false means
  // that no account has this folded name.
  return db_.changes() > 0;
}

bool SqliteAccountTables::remove(const std::string& folded) {
  return change("DELETE FROM accounts WHERE folded_name = ?1", folded, nullptr, std::nullopt, "delete an account");
}

bool SqliteAccountTables::set_password_hash(const std::string& folded, const std::string& password_hash) {
  return change("UPDATE accounts SET password_hash = ?2 WHERE folded_name = ?1", folded, &password_hash, std::nullopt,
                "change a password");
}

bool SqliteAccountTables::set_sysop(const std::string& folded, bool sysop) {
  return change("UPDATE accounts SET sysop = ?2 WHERE folded_name = ?1", folded, nullptr, sysop ? 1 : 0,
                "change the sysop right");
}

}  // namespace host
