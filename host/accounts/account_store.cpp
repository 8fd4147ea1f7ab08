#include "host/accounts/account_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {
namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS accounts ("
    "  id INTEGER PRIMARY KEY,"
    "  name TEXT NOT NULL,"
    "  folded_name TEXT NOT NULL UNIQUE,"
    "  password_hash TEXT NOT NULL,"
    "  sysop INTEGER NOT NULL DEFAULT 0,"
    "  created INTEGER NOT NULL,"
    "  last_call INTEGER)";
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
constexpr const char* kColumns = "id, name, password_hash, sysop, created, last_call";

Account read_account(SqliteStatement& row) {
  Account account;
  account.id = row.number(0);
  account.name = row.text(1);
  account.password_hash = row.text(2);
  account.sysop = row.number(3) != 0;
  account.created = row.number(4);
  if (!row.is_null(5)) account.last_call = row.number(5);
  return account;
}

// The file holds password hashes: only its owner reads it. Made here first,
// so that it never exists with wider rights.
const std::string& made_private(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw AccountError("user database " + path + ": cannot open or create the file");
  ::close(fd);
  return path;
}

}  // namespace

std::string account_name_problem(std::string_view name) {
  if (name.empty()) return "a name needs at least one character";
  if (name.size() > kLongestAccountName) return "a name has at most 31 characters";
  if (name.front() == ' ' || name.back() == ' ') return "a name begins and ends with no space";
  for (char c : name) {
    if (c < 0x20 || c > 0x7e) return "a name has letters, digits, spaces and punctuation only";
    // NAME@TAG is a linked board's caller (host/accounts/board_names.h).
    if (c == '@') return "a name has no @ (it marks the callers of linked boards)";
  }
  return "";
}

std::string fold_account_name(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return folded;
}

AccountStore::AccountStore(const std::string& path, int busy_wait_ms) : db_(made_private(path), busy_wait_ms) {
  db_.execute(kSchema, "set up the accounts table");
  db_.execute(kTallySchema, "set up the tallies table");
  if (schema_version() < kSchemaVersion) upgrade_schema();
}

AccountStore::~AccountStore() = default;

int64_t AccountStore::schema_version() {
  SqliteStatement statement(db_, "PRAGMA user_version");
  if (!statement.ok() || statement.step() != SQLITE_ROW) db_.fail("cannot read the version of the file's layout");
  return statement.number(0);
}

// Inside the write lock, so that two programs opening an old file at once
// take each step once.
void AccountStore::upgrade_schema() {
  SqliteTransaction change(db_);
  int64_t version = schema_version();
  if (version >= kSchemaVersion) return;  // another program took the steps meanwhile
  for (; version < kSchemaVersion; ++version) {
    db_.execute_script(kSchemaSteps[version], "cannot bring the layout to version " + std::to_string(version + 1));
  }
  db_.execute(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str(), "record the layout's version");
  change.commit();
}

AccountStore::Transaction::Transaction(AccountStore& store) : change_(store.db_) {}

void AccountStore::Transaction::commit() { change_.commit(); }

AccountStore::AddResult AccountStore::add(std::string_view name, const std::string& password_hash, bool sysop,
                                          int64_t now) {
  if (std::string problem = account_name_problem(name); !problem.empty()) {
    throw AccountError("account \"" + std::string(name) + "\": " + problem);
  }
  SqliteStatement statement(db_,
                            "INSERT INTO accounts (name, folded_name, password_hash, sysop, created) "
                            "VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!statement.ok()) db_.fail("cannot prepare adding an account");
  statement.bind(1, name);
  statement.bind(2, fold_account_name(name));
  statement.bind(3, password_hash);
  statement.bind(4, int64_t{sysop ? 1 : 0});
  statement.bind(5, now);
  int status = statement.step();
  if (status == SQLITE_CONSTRAINT) return AddResult::kNameTaken;
  if (status != SQLITE_DONE) db_.fail("cannot add an account");
  return AddResult::kAdded;
}

std::optional<Account> AccountStore::find(std::string_view name) {
  SqliteStatement statement(db_, std::string("SELECT ") + kColumns + " FROM accounts WHERE folded_name = ?1");
  if (!statement.ok()) db_.fail("cannot prepare finding an account");
  statement.bind(1, fold_account_name(name));
  int status = statement.step();
  if (status == SQLITE_ROW) return read_account(statement);
  if (status != SQLITE_DONE) db_.fail("cannot look up an account");
  return std::nullopt;
}

void AccountStore::record_call(int64_t id, int64_t now) {
  SqliteStatement statement(db_, "UPDATE accounts SET last_call = ?1 WHERE id = ?2");
  if (!statement.ok()) db_.fail("cannot prepare recording a call");
  statement.bind(1, now);
  statement.bind(2, id);
  if (statement.step() != SQLITE_DONE) db_.fail("cannot record a call");
}

std::vector<Account> AccountStore::list() {
  SqliteStatement statement(db_, std::string("SELECT ") + kColumns + " FROM accounts ORDER BY folded_name");
  if (!statement.ok()) db_.fail("cannot prepare listing the accounts");
  std::vector<Account> accounts;
  int status;
  while ((status = statement.step()) == SQLITE_ROW) accounts.push_back(read_account(statement));
  if (status != SQLITE_DONE) db_.fail("cannot list the accounts");
  return accounts;
}

LoginTally AccountStore::tally(TallyKind kind, std::string_view key) {
  SqliteStatement statement(db_,
                            "SELECT count, last, held_until, checking, checking_since FROM login_tallies "
                            "WHERE kind = ?1 AND key = ?2");
  if (!statement.ok()) db_.fail("cannot prepare reading a tally");
  statement.bind(1, static_cast<int64_t>(kind));
  statement.bind(2, key);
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

void AccountStore::save_tally(TallyKind kind, std::string_view key, const LoginTally& tally) {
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

void AccountStore::forget_tallies(int64_t time) {
  SqliteStatement statement(db_,
                            "DELETE FROM login_tallies WHERE last < ?1 AND held_until < ?1 "
                            "AND (checking = 0 OR checking_since < ?1)");
  if (!statement.ok()) db_.fail("cannot prepare forgetting old tallies");
  statement.bind(1, time);
  if (statement.step() != SQLITE_DONE) db_.fail("cannot forget old tallies");
}

bool AccountStore::unlock(std::string_view name) {
  if (!find(name)) return false;
  SqliteStatement statement(db_, "DELETE FROM login_tallies WHERE kind = ?1 AND key = ?2");
  if (!statement.ok()) db_.fail("cannot prepare unlocking an account");
  statement.bind(1, static_cast<int64_t>(TallyKind::kAccountFailures));
  statement.bind(2, fold_account_name(name));
  if (statement.step() != SQLITE_DONE) db_.fail("cannot unlock an account");
  return true;
}

bool AccountStore::change(const char* sql, std::string_view name, const std::string* text, int64_t number,
                          const char* what) {
  SqliteStatement statement(db_, sql);
  if (!statement.ok()) db_.fail(std::string("cannot prepare ") + what);
  statement.bind(1, fold_account_name(name));
  if (text != nullptr) {
    statement.bind(2, *text);
  } else if (number >= 0) {
    statement.bind(2, number);
  }
  if (statement.step() != SQLITE_DONE) db_.fail(std::string("cannot ") + what);
  return db_.changes() > 0;
}

bool AccountStore::remove(std::string_view name) {
  // Its hold after wrong passwords goes too: a new account of the name starts clean.
  if (!unlock(name)) return false;
  return change("DELETE FROM accounts WHERE folded_name = ?1", name, nullptr, -1, "delete an account");
}

bool AccountStore::set_password_hash(std::string_view name, const std::string& password_hash) {
  return change("UPDATE accounts SET password_hash = ?2 WHERE folded_name = ?1", name, &password_hash, -1,
                "change a password");
}

bool AccountStore::set_sysop(std::string_view name, bool sysop) {
  return change("UPDATE accounts SET sysop = ?2 WHERE folded_name = ?1", name, nullptr, sysop ? 1 : 0,
                "change the sysop right");
}

}  // namespace host
