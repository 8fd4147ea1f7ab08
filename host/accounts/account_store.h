// Callers' accounts in an SQLite database file.
//
//   AccountStore store("users.db");            // creates the file (mode 0600)
//   store.add("Ann Example", hash_password(pw), /*sysop=*/false, now);
//   std::optional<Account> ann = store.find("ANN example");
//   store.record_call(ann->id, now);
//   for (const Account& a : store.list()) ...
//
// A name is 1 to 31 printable ASCII characters but '@' (the mark of a linked
// board's caller, host/accounts/board_names.h), without spaces at either
// end (the host's user table holds 31); names are unique case-folded, a to z
// counting as their capitals (the rule the door uses for its player file).
// Only the argon2id hash of a password is stored, never the password. Times
// are seconds since the epoch.
//
// Beside the accounts the file keeps tallies of failed logins and of new
// accounts, per account and per address (see host/accounts/login_checker.h),
// so that hanging up and calling again, or a restart, resets nothing. Every
// query is a prepared statement with bound values. Errors throw AccountError
// naming the file and what failed.
//
// Several programs may use the file at once (hosts, a sysop's commands). A
// read of tallies and the writes decided on it are one step that no other
// program comes between when they run inside a Transaction:
//
//   AccountStore::Transaction change(store);   // waits for the file's write lock
//   LoginTally tally = store.tally(kind, key);
//   ++tally.count;
//   store.save_tally(kind, key, tally);
//   change.commit();                           // else undone when `change` goes
//
// The file's layout has a version (SQLite's user_version); opening a file
// made by an older host brings it up to date, keeping what it holds.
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
#include "host/accounts/sqlite_database.h"

namespace host {

constexpr size_t kLongestAccountName = 31;
constexpr size_t kShortestPassword = 6;

struct Account {
  int64_t id = 0;
  std::string name;
  std::string password_hash;
  bool sysop = false;
  int64_t created = 0;
  std::optional<int64_t> last_call;
};

// Empty when `name` may be an account's name, else why not.
std::string account_name_problem(std::string_view name);
// The name as it is compared: a to z as their capitals.
std::string fold_account_name(std::string_view name);

// A count of events (wrong passwords, new accounts) for one key: the last
// one's time, and until when the key is held. Of the wrong passwords
// counted, `checking` are guesses whose check has not ended yet (each is
// counted as wrong when its check begins, and taken back if it was right);
// `checking_since` is when the newest of them began.
struct LoginTally {
  int count = 0;
  int64_t last = 0;
  int64_t held_until = 0;
  int checking = 0;
  int64_t checking_since = 0;
};
enum class TallyKind { kAccountFailures, kAddressFailures, kAddressRegistrations };

class AccountStore {
 public:
  // How long a statement waits for another program's write to the same
  // file: short for the host, whose loop must not stall for long on a
  // login; long for a sysop's command, which a person waits for anyway and
  // which must not fail while the host or other commands write.
  static constexpr int kHostBusyWaitMs = 2000;
  static constexpr int kCommandBusyWaitMs = 30000;

  explicit AccountStore(const std::string& path, int busy_wait_ms = kHostBusyWaitMs);
  ~AccountStore();
  AccountStore(const AccountStore&) = delete;
  AccountStore& operator=(const AccountStore&) = delete;

  enum class AddResult { kAdded, kNameTaken };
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

  // Takes the file's write lock at once (waiting as long as the store's
  // busy wait), so that what is read inside is still so when it is
  // written. Undone when it goes uncommitted; one at a time per store.
  class Transaction {
   public:
    explicit Transaction(AccountStore& store);
    void commit();

   private:
    SqliteTransaction change_;
  };

 private:
  int64_t schema_version();
  void upgrade_schema();
  bool change(const char* sql, std::string_view name, const std::string* text, int64_t number, const char* what);

  SqliteDatabase db_;
};

}  // namespace host

#endif  // TALVO_HOST_ACCOUNTS_ACCOUNT_STORE_H_
