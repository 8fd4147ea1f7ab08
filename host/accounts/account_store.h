// Callers' accounts, in an SQLite database file or in a PostgreSQL server
// that the hosts of one board share.
//
//   AccountStore store("users.db");            // creates the file (mode 0600)
//   AccountStore shared("postgresql://talvo@db.example.org/board");
//   store.add("Ann Example", hash_password(pw), /*sysop=*/false, now);
//   std::optional<Account> ann = store.find("ANN example");
//   store.record_call(ann->id, now);
//   for (const Account& a : store.list()) ...
//
// The database is a PostgreSQL server when it is a postgresql:// (or
// postgres://) URI (host/accounts/postgres_account_tables.h), else an
// SQLite file (host/accounts/sqlite_account_tables.h); both behave alike.
//
// A name is 1 to 31 printable ASCII characters but '@' (the mark of a linked
// board's caller, host/accounts/board_names.h), without spaces at either
// end (the host's user table holds 31); names are unique case-folded, a to z
// counting as their capitals (the rule the door uses for its player file).
// Only the argon2id hash of a password is stored, never the password. Times
// are seconds since the epoch.
//
// Beside the accounts the database keeps tallies of failed logins and of
// new accounts, per account and per address (see host/accounts/
// login_checker.h), so that hanging up and calling again, or a restart,
// resets nothing. Every query takes its values bound. Errors throw
// AccountError naming the database (a server without its password) and
// what failed.
//
// Several programs may use the database at once (hosts, a sysop's
// commands, hosts on other machines). A read of tallies and the writes
// decided on it are one step that no other program comes between when they
// run inside a Transaction:
//
//   AccountStore::Transaction change(store);   // waits for the other programs' changes
//   LoginTally tally = store.tally(kind, key);
//   ++tally.count;
//   store.save_tally(kind, key, tally);
//   change.commit();                           // else undone when `change` goes
//
// The layout has a version; opening a database made by an older host
// brings it up to date, keeping what it holds.
#ifndef TALVO_HOST_ACCOUNTS_ACCOUNT_STORE_H_
#define TALVO_HOST_ACCOUNTS_ACCOUNT_STORE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/accounts/account_error.h"
#include "host/accounts/account_tables.h"

namespace host {

constexpr size_t kLongestAccountName = 31;
constexpr size_t kShortestPassword = 6;

// Empty when `name` may be an account's name, else why not.
std::string account_name_problem(std::string_view name);
// The name as it is compared: a to z as their capitals.
std::string fold_account_name(std::string_view name);

// The database as messages name it: a file as given, a server's URI
// without its password.
std::string database_shown(std::string_view database);

class AccountStore {
 public:
  // How long a statement waits for another program's write to the same
  // database: short for the host, whose loop must not stall for long on a
  // login; long for a sysop's command, which a person waits for anyway and
  // which must not fail while the host or other commands write.
  static constexpr int kHostBusyWaitMs = 2000;
  static constexpr int kCommandBusyWaitMs = 30000;

  // Opens (and makes, when new) the database: a file's path or a server's
  // URI.
  explicit AccountStore(const std::string& database, int busy_wait_ms = kHostBusyWaitMs);
  ~AccountStore();
  AccountStore(const AccountStore&) = delete;
  AccountStore& operator=(const AccountStore&) = delete;

  using AddResult = AccountAddResult;
  // Throws AccountError for a name that account_name_problem() refuses.
  AddResult add(std::string_view name, const std::string& password_hash, bool sysop, int64_t now);
  std::optional<Account> find(std::string_view name);
  void record_call(int64_t id, int64_t now);
  std::vector<Account> list();
  // The sysop's changes to one account, found case-folded; false when
  // there is no such account.
  bool remove(std::string_view name);
  bool set_password_hash(std::string_view name, const std::string& password_hash);
  bool set_sysop(std::string_view name, bool sysop);

  // Tallies. `key` is a folded account name or an address; a tally never
  // stored reads as zero.
  LoginTally tally(TallyKind kind, std::string_view key);
  void save_tally(TallyKind kind, std::string_view key, const LoginTally& tally);
  // Drops the tallies whose last event is before `time` and that hold
  // nothing after it, nor a check begun after it (so that the table does
  // not grow).
  void forget_tallies(int64_t time);
  // Lifts a hold of the account `name` and forgets its wrong passwords;
  // false when there is no such account.
  bool unlock(std::string_view name);

  // Takes the database's write lock at once (a file's, or the hosts'
  // advisory lock in a server; waiting as long as the store's busy wait),
  // so that what is read inside is still so when it is written. Undone
  // when it goes uncommitted; one at a time per store.
  class Transaction {
   public:
    explicit Transaction(AccountStore& store);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

   private:
    AccountTables& tables_;
    bool open_ = true;
  };

 private:
  std::unique_ptr<AccountTables> tables_;
};

}  // namespace host

#endif  // TALVO_HOST_ACCOUNTS_ACCOUNT_STORE_H_
