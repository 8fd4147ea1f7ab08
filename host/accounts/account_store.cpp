/*
 * Checks and folds account names, then hands the work to whichever set of tables the database
 * string selects: a PostgreSQL server for a URI, an SQLite file for anything else. Lookups and
 * changes by name fold it first, so "Ann" and "ANN" reach the same account, while tally keys pass
 * through as given and must arrive folded. A Transaction brackets several calls on the same tables
 * and undoes them unless commit() succeeds.
 */
#include "host/accounts/account_store.h"

#include <fcntl.h>
#include <unistd.h>

#include "host/accounts/postgres_account_tables.h"
#include "host/accounts/postgres_uri.h"
#include "host/accounts/sqlite_account_tables.h"

namespace host {
namespace {

// The file holds password hashes: only its owner reads it. Made here first,
// so that it never exists with wider rights.
const std::string& made_private(const std::string& path) {
  // Without O_TRUNC an existing database keeps its contents; the mode applies only when this call
  // creates the file.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw AccountError("user database " + path + ": cannot open or create the file");
  ::close(fd);
  return path;
}

// The file is made before the SQLite constructor runs, because made_private() is evaluated as its
// argument.
std::unique_ptr<AccountTables> open_tables(const std::string& database, int busy_wait_ms) {
  if (is_postgres_uri(database)) return std::make_unique<PostgresAccountTables>(database, busy_wait_ms);
  return std::make_unique<SqliteAccountTables>(made_private(database), busy_wait_ms);
}

}  // namespace

std::string account_name_problem(std::string_view name) {
  if (name.empty()) return "a name needs at least one character";
  if (name.size() > kLongestAccountName) return "a name has at most 31 characters";
  // front() and back() need a character, so the empty name must be refused first.
  if (name.front() == ' ' || name.back() == ' ') return "a name begins and ends with no space";
  for (char c : name) {
    // Bytes above 0x7f fail whether char is signed or not: 0xC3 is -61 (below 0x20) or 195 (above
    // 0x7e).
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

std::string database_shown(std::string_view database) {
  return is_postgres_uri(database) ? uri_without_password(database) : std::string(database);
}

AccountStore::AccountStore(const std::string& database, int busy_wait_ms)
    : tables_(open_tables(database, busy_wait_ms)) {}

AccountStore::~AccountStore() = default;

// If begin_change() throws, the destructor does not run, so nothing is undone that was not begun.
AccountStore::Transaction::Transaction(AccountStore& store) : tables_(*store.tables_) { tables_.begin_change(); }

AccountStore::Transaction::~Transaction() {
  if (open_) tables_.undo_change();
}

void AccountStore::Transaction::commit() {
  tables_.commit_change();  // when it throws, the destructor undoes what is left
  open_ = false;
}

AccountStore::AddResult AccountStore::add(std::string_view name, const std::string& password_hash, bool sysop,
                                          int64_t now) {
  if (std::string problem = account_name_problem(name); !problem.empty()) {
    throw AccountError("account \"" + std::string(name) + "\": " + problem);
  }
  return tables_->add(name, fold_account_name(name), password_hash, sysop, now);
}

std::optional<Account> AccountStore::find(std::string_view name) { return tables_->find(fold_account_name(name)); }

void AccountStore::record_call(int64_t id, int64_t now) { tables_->record_call(id, now); }

std::vector<Account> AccountStore::list() { return tables_->list(); }

LoginTally AccountStore::tally(TallyKind kind, std::string_view key) { return tables_->tally(kind, key); }

void AccountStore::save_tally(TallyKind kind, std::string_view key, const LoginTally& tally) {
  tables_->save_tally(kind, key, tally);
}

void AccountStore::forget_tallies(int64_t time) { tables_->forget_tallies(time); }

// Only the account's own failures are dropped; tallies kept by address stay.
bool AccountStore::unlock(std::string_view name) {
  if (!find(name)) return false;
  tables_->forget_tally(TallyKind::kAccountFailures, fold_account_name(name));
  return true;
}

bool AccountStore::remove(std::string_view name) {
  // Its hold after wrong passwords goes too: a new account of the name starts clean.
  if (!unlock(name)) return false;
  return tables_->remove(fold_account_name(name));
}

bool AccountStore::set_password_hash(std::string_view name, const std::string& password_hash) {
  return tables_->set_password_hash(fold_account_name(name), password_hash);
}

bool AccountStore::set_sysop(std::string_view name, bool sysop) {
  return tables_->set_sysop(fold_account_name(name), sysop);
}

}  // namespace host
