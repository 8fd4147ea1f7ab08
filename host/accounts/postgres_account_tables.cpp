/*
 * Keeps the accounts and the login tallies in two PostgreSQL tables, with each value passed as a
 * statement parameter rather than pasted into the SQL. The constructor brings the tables to the
 * layout this code knows before another method can run. A tally is read whole, altered by the
 * caller and written back whole, so those calls belong between begin_change() and commit_change()
 * or undo_change(), which share change_. Account methods find their row by the folded name, except
 * record_call(), which goes by id.
 */
#include "host/accounts/postgres_account_tables.h"

#include "host/accounts/postgres_layout.h"

namespace host {
namespace {

// The layout's steps, in order: step N brings the tables of version N - 1
// to version N. Version 0 has none of them.
constexpr PostgresLayoutStep kLayoutSteps[] = {
    // 1: the accounts, and the tallies of wrong passwords and new accounts.
    {"CREATE TABLE vindel_accounts ("
     "  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
     "  name TEXT NOT NULL,"
     "  folded_name TEXT COLLATE \"C\" NOT NULL UNIQUE,"
     "  password_hash TEXT NOT NULL,"
     "  sysop BOOLEAN NOT NULL DEFAULT FALSE,"
     "  created BIGINT NOT NULL,"
     "  last_call BIGINT)",
     "CREATE TABLE vindel_login_tallies ("
     "  kind INTEGER NOT NULL,"
     "  key TEXT COLLATE \"C\" NOT NULL,"
     "  count INTEGER NOT NULL,"
     "  last BIGINT NOT NULL,"
     "  held_until BIGINT NOT NULL,"
     "  checking INTEGER NOT NULL,"
     "  checking_since BIGINT NOT NULL,"
     "  PRIMARY KEY (kind, key))"},
};
// The order is a contract with read_account(), which takes the columns by position: a column put
// in the middle shifts the ones after it.
constexpr const char* kColumns = "id, name, password_hash, sysop, created, last_call";

Account read_account(const PostgresResult& rows, int row) {
  Account account;
  account.id = rows.number(row, 0);
  account.name = rows.text(row, 1);
  account.password_hash = rows.text(row, 2);
  // PostgreSQL sends a boolean in text form as "t" or "f", not as the "true" and "false" that the
  // statements here pass in.
  account.sysop = rows.text(row, 3) == "t";
  account.created = rows.number(row, 4);
  // NULL until record_call() first runs for the account; last_call then stays unset instead of
  // reading as time 0.
  if (!rows.is_null(row, 5)) account.last_call = rows.number(row, 5);
  return account;
}

// The enumerator's number is stored in the rows, so renumbering TallyKind would make existing
// tallies count for another kind.
int64_t kind_number(TallyKind kind) { return static_cast<int64_t>(kind); }

}  // namespace

// Step N leads to version N, so the number of steps is the newest version; a step appended to the
// list raises it by itself.
int64_t PostgresAccountTables::layout_version_known() { return std::size(kLayoutSteps); }

PostgresAccountTables::PostgresAccountTables(const std::string& uri, int lock_wait_ms) : db_(uri, lock_wait_ms) {
  bring_layout_up_to_date(db_, kLayoutTable, kLayoutSteps, "the accounts' tables");
}

// Needed around a tally's read and write because save_tally() stores totals, not increments: two
// hosts that both read a count of 4 would otherwise both store 5, and one wrong password would go
// uncounted.
void PostgresAccountTables::begin_change() { change_.emplace(db_, PostgresLock::kLoginTallies); }

// When commit() throws, reset() is not reached and change_ stays set, which leaves it to
// undo_change() to end the change.
void PostgresAccountTables::commit_change() {
  change_->commit();
  change_.reset();
}

// Ends the change without commit(). With none open it does nothing, so it may also follow a
// commit_change() that succeeded.
void PostgresAccountTables::undo_change() noexcept { change_.reset(); }

AccountAddResult PostgresAccountTables::add(std::string_view name, const std::string& folded,
                                            const std::string& password_hash, bool sysop, int64_t now) {
  // Not an error when taken, so that it can never break a transaction.
  PostgresResult added = db_.run(
      "INSERT INTO vindel_accounts (name, folded_name, password_hash, sysop, created) "
      "VALUES ($1, $2, $3, $4, $5) ON CONFLICT (folded_name) DO NOTHING",
      {name, folded, password_hash, sysop ? "true" : "false", now}, "add an account");
  // A conflict on folded_name inserts no row and changed() is 0. The unique column decides,
  // without a lookup first, so of two hosts adding the same name at once only one gets kAdded.
  return added.changed() == 1 ? AccountAddResult::kAdded : AccountAddResult::kNameTaken;
}

std::optional<Account> PostgresAccountTables::find(const std::string& folded) {
  PostgresResult found = db_.run(
      (std::string("SELECT ") + kColumns + " FROM vindel_accounts WHERE folded_name = $1").c_str(), {folded},
      "look up an account");
  if (found.rows() == 0) return std::nullopt;
  return read_account(found, 0);
}

// An id whose account was deleted meanwhile matches no row, which passes silently.
void PostgresAccountTables::record_call(int64_t id, int64_t now) {
  db_.run("UPDATE vindel_accounts SET last_call = $1 WHERE id = $2", {now, id}, "record a call");
}

// folded_name has the "C" collation, so the order is by bytes and the same whatever the database's
// locale.
std::vector<Account> PostgresAccountTables::list() {
  PostgresResult rows = db_.run((std::string("SELECT ") + kColumns + " FROM vindel_accounts ORDER BY folded_name").c_str(),
                                {}, "list the accounts");
  std::vector<Account> accounts;
  for (int row = 0; row < rows.rows(); ++row) accounts.push_back(read_account(rows, row));
  return accounts;
}

bool PostgresAccountTables::remove(const std::string& folded) {
  return db_.run("DELETE FROM vindel_accounts WHERE folded_name = $1", {folded}, "delete an account").changed() > 0;
}

// PostgreSQL counts the rows matched, also when the new value equals the old, so false means that
// there is no such account. The same holds for set_sysop().
bool PostgresAccountTables::set_password_hash(const std::string& folded, const std::string& password_hash) {
  return db_.run("UPDATE vindel_accounts SET password_hash = $2 WHERE folded_name = $1", {folded, password_hash},
                 "change a password")
             .changed() > 0;
}

bool PostgresAccountTables::set_sysop(const std::string& folded, bool sysop) {
  return db_.run("UPDATE vindel_accounts SET sysop = $2 WHERE folded_name = $1", {folded, sysop ? "true" : "false"},
                 "change the sysop right")
             .changed() > 0;
}

LoginTally PostgresAccountTables::tally(TallyKind kind, std::string_view key) {
  PostgresResult found = db_.run(
      "SELECT count, last, held_until, checking, checking_since FROM vindel_login_tallies "
      "WHERE kind = $1 AND key = $2",
      {kind_number(kind), key}, "read a tally");
  LoginTally tally;
  // A key without a row gets a default LoginTally, so callers need not tell a forgotten tally from
  // one that never was.
  if (found.rows() == 0) return tally;
  tally.count = static_cast<int>(found.number(0, 0));
  tally.last = found.number(0, 1);
  tally.held_until = found.number(0, 2);
  tally.checking = static_cast<int>(found.number(0, 3));
  tally.checking_since = found.number(0, 4);
  return tally;
}

// Inserts the key's first row or overwrites every figure of the one there; nothing is added to the
// stored values.
void PostgresAccountTables::save_tally(TallyKind kind, std::string_view key, const LoginTally& tally) {
  db_.run(
      "INSERT INTO vindel_login_tallies (kind, key, count, last, held_until, checking, checking_since) "
      "VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (kind, key) DO UPDATE SET count = EXCLUDED.count, "
      "last = EXCLUDED.last, held_until = EXCLUDED.held_until, checking = EXCLUDED.checking, "
      "checking_since = EXCLUDED.checking_since",
      {kind_number(kind), key, tally.count, tally.last, tally.held_until, tally.checking, tally.checking_since},
      "store a tally");
}

void PostgresAccountTables::forget_tally(TallyKind kind, std::string_view key) {
  db_.run("DELETE FROM vindel_login_tallies WHERE kind = $1 AND key = $2", {kind_number(kind), key},
          "forget a tally");
}

// A row goes only when its last, its hold and its checks under way all lie before `time`. With
// time 1000, a tally with last 900 and held_until 1200 stays, as does one with a check begun at
// 1100; last 900, held_until 950 and checking 0 is deleted.
void PostgresAccountTables::forget_tallies(int64_t time) {
  db_.run(
      "DELETE FROM vindel_login_tallies WHERE last < $1 AND held_until < $1 "
      "AND (checking = 0 OR checking_since < $1)",
      {time}, "forget old tallies");
}

}  // namespace host
