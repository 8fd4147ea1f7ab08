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
  sqlite3_stmt* get() { return statement_; }
  void bind(int index, std::string_view text) {
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void bind(int index, int64_t value) { sqlite3_bind_int64(statement_, index, value); }
  int step() { return sqlite3_step(statement_); }

  Account account() {
    Account account;
    account.id = sqlite3_column_int64(statement_, 0);
    account.name = text(1);
    account.password_hash = text(2);
    account.sysop = sqlite3_column_int(statement_, 3) != 0;
    account.created = sqlite3_column_int64(statement_, 4);
    if (sqlite3_column_type(statement_, 5) != SQLITE_NULL) account.last_call = sqlite3_column_int64(statement_, 5);
    return account;
  }

 private:
  std::string text(int column) {
    const unsigned char* value = sqlite3_column_text(statement_, column);
    return value == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(value));
  }

  sqlite3_stmt* statement_ = nullptr;
};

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

void AccountStore::Close::operator()(sqlite3* db) const { sqlite3_close(db); }

AccountStore::AccountStore(const std::string& path, int busy_wait_ms) : path_(path) {
  // The file holds password hashes: only its owner reads it. Made here
  // first, so that it never exists with wider rights.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw AccountError("user database " + path + ": cannot open or create the file");
  ::close(fd);
  sqlite3* db = nullptr;
  int status = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  db_.reset(db);
  if (status != SQLITE_OK) fail("cannot open");
  sqlite3_busy_timeout(db_.get(), busy_wait_ms);
  execute(kSchema, "set up the accounts table");
  execute(kTallySchema, "set up the tallies table");
  if (schema_version() < kSchemaVersion) upgrade_schema();
}

AccountStore::~AccountStore() = default;

void AccountStore::fail(const std::string& what) const {
  throw AccountError("user database " + path_ + ": " + what + ": " +
                     (db_ ? sqlite3_errmsg(db_.get()) : "out of memory"));
}

void AccountStore::execute(const char* sql, const char* what) {
  Statement statement(db_.get(), sql);
  if (!statement.ok()) fail(std::string("cannot prepare to ") + what);
  if (statement.step() != SQLITE_DONE) fail(std::string("cannot ") + what);
}

int64_t AccountStore::schema_version() {
  Statement statement(db_.get(), "PRAGMA user_version");
  if (!statement.ok() || statement.step() != SQLITE_ROW) fail("cannot read the version of the file's layout");
  return sqlite3_column_int64(statement.get(), 0);
}

// Inside the write lock, so that two programs opening an old file at once
// take each step once.
void AccountStore::upgrade_schema() {
  Transaction change(*this);
  int64_t version = schema_version();
  if (version >= kSchemaVersion) return;  // another program took the steps meanwhile
  for (; version < kSchemaVersion; ++version) {
    char* error = nullptr;
    if (sqlite3_exec(db_.get(), kSchemaSteps[version], nullptr, nullptr, &error) != SQLITE_OK) {
      std::string why = error != nullptr ? error : "unknown error";
      sqlite3_free(error);
      throw AccountError("user database " + path_ + ": cannot bring the layout to version " +
                         std::to_string(version + 1) + ": " + why);
    }
  }
  execute(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str(), "record the layout's version");
  change.commit();
}

AccountStore::Transaction::Transaction(AccountStore& store) : store_(store) {
  store_.execute("BEGIN IMMEDIATE", "begin a change");
}

AccountStore::Transaction::~Transaction() {
  if (open_) sqlite3_exec(store_.db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void AccountStore::Transaction::commit() {
  store_.execute("COMMIT", "finish a change");
  open_ = false;
}

AccountStore::AddResult AccountStore::add(std::string_view name, const std::string& password_hash, bool sysop,
                                          int64_t now) {
  if (std::string problem = account_name_problem(name); !problem.empty()) {
    throw AccountError("account \"" + std::string(name) + "\": " + problem);
  }
  Statement statement(db_.get(),
                      "INSERT INTO accounts (name, folded_name, password_hash, sysop, created) "
                      "VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!statement.ok()) fail("cannot prepare adding an account");
  statement.bind(1, name);
  statement.bind(2, fold_account_name(name));
  statement.bind(3, password_hash);
  statement.bind(4, int64_t{sysop ? 1 : 0});
  statement.bind(5, now);
  int status = statement.step();
  if (status == SQLITE_CONSTRAINT) return AddResult::kNameTaken;
  if (status != SQLITE_DONE) fail("cannot add an account");
  return AddResult::kAdded;
}

std::optional<Account> AccountStore::find(std::string_view name) {
  Statement statement(db_.get(), std::string("SELECT ") + kColumns + " FROM accounts WHERE folded_name = ?1");
  if (!statement.ok()) fail("cannot prepare finding an account");
  statement.bind(1, fold_account_name(name));
  int status = statement.step();
  if (status == SQLITE_ROW) return statement.account();
  if (status != SQLITE_DONE) fail("cannot look up an account");
  return std::nullopt;
}

void AccountStore::record_call(int64_t id, int64_t now) {
  Statement statement(db_.get(), "UPDATE accounts SET last_call = ?1 WHERE id = ?2");
  if (!statement.ok()) fail("cannot prepare recording a call");
  statement.bind(1, now);
  statement.bind(2, id);
  if (statement.step() != SQLITE_DONE) fail("cannot record a call");
}

std::vector<Account> AccountStore::list() {
  Statement statement(db_.get(), std::string("SELECT ") + kColumns + " FROM accounts ORDER BY folded_name");
  if (!statement.ok()) fail("cannot prepare listing the accounts");
  std::vector<Account> accounts;
  int status;
  while ((status = statement.step()) == SQLITE_ROW) accounts.push_back(statement.account());
  if (status != SQLITE_DONE) fail("cannot list the accounts");
  return accounts;
}

LoginTally AccountStore::tally(TallyKind kind, std::string_view key) {
  Statement statement(db_.get(),
                      "SELECT count, last, held_until, checking, checking_since FROM login_tallies "
                      "WHERE kind = ?1 AND key = ?2");
  if (!statement.ok()) fail("cannot prepare reading a tally");
  statement.bind(1, static_cast<int64_t>(kind));
  statement.bind(2, key);
  LoginTally tally;
  int status = statement.step();
  if (status == SQLITE_ROW) {
    tally.count = sqlite3_column_int(statement.get(), 0);
    tally.last = sqlite3_column_int64(statement.get(), 1);
    tally.held_until = sqlite3_column_int64(statement.get(), 2);
    tally.checking = sqlite3_column_int(statement.get(), 3);
    tally.checking_since = sqlite3_column_int64(statement.get(), 4);
  } else if (status != SQLITE_DONE) {
    fail("cannot read a tally");
  }
  return tally;
}

void AccountStore::save_tally(TallyKind kind, std::string_view key, const LoginTally& tally) {
  Statement statement(db_.get(),
                      "INSERT OR REPLACE INTO login_tallies (kind, key, count, last, held_until, checking, "
                      "checking_since) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!statement.ok()) fail("cannot prepare storing a tally");
  statement.bind(1, static_cast<int64_t>(kind));
  statement.bind(2, key);
  statement.bind(3, int64_t{tally.count});
  statement.bind(4, tally.last);
  statement.bind(5, tally.held_until);
  statement.bind(6, int64_t{tally.checking});
  statement.bind(7, tally.checking_since);
  if (statement.step() != SQLITE_DONE) fail("cannot store a tally");
}

void AccountStore::forget_tallies(int64_t time) {
  Statement statement(db_.get(),
                      "DELETE FROM login_tallies WHERE last < ?1 AND held_until < ?1 "
                      "AND (checking = 0 OR checking_since < ?1)");
  if (!statement.ok()) fail("cannot prepare forgetting old tallies");
  statement.bind(1, time);
  if (statement.step() != SQLITE_DONE) fail("cannot forget old tallies");
}

bool AccountStore::unlock(std::string_view name) {
  if (!find(name)) return false;
  Statement statement(db_.get(), "DELETE FROM login_tallies WHERE kind = ?1 AND key = ?2");
  if (!statement.ok()) fail("cannot prepare unlocking an account");
  statement.bind(1, static_cast<int64_t>(TallyKind::kAccountFailures));
  statement.bind(2, fold_account_name(name));
  if (statement.step() != SQLITE_DONE) fail("cannot unlock an account");
  return true;
}

bool AccountStore::change(const char* sql, std::string_view name, const std::string* text, int64_t number,
                          const char* what) {
  Statement statement(db_.get(), sql);
  if (!statement.ok()) fail(std::string("cannot prepare ") + what);
  statement.bind(1, fold_account_name(name));
  if (text != nullptr) {
    statement.bind(2, *text);
  } else if (number >= 0) {
    statement.bind(2, number);
  }
  if (statement.step() != SQLITE_DONE) fail(std::string("cannot ") + what);
  return sqlite3_changes(db_.get()) > 0;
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
