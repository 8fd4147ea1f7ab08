// The accounts and the tallies as a database keeps them: the values, and
// the calls that AccountStore (host/accounts/account_store.h) makes on the
// tables of one kind of database, SQLite's file (sqlite_account_tables.h)
// or a PostgreSQL server (postgres_account_tables.h). AccountStore checks
// names and folds them; the tables only store, find and change.
#ifndef TALVO_HOST_ACCOUNTS_ACCOUNT_TABLES_H_
#define TALVO_HOST_ACCOUNTS_ACCOUNT_TABLES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct Account {
  int64_t id = 0;
  std::string name;
  std::string password_hash;
  bool sysop = false;
  int64_t created = 0;
  std::optional<int64_t> last_call;
};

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

enum class AccountAddResult { kAdded, kNameTaken };

class AccountTables {
 public:
  virtual ~AccountTables() = default;

  // kNameTaken when an account of the folded name exists, also one that
  // another program added a moment ago.
  virtual AccountAddResult add(std::string_view name, const std::string& folded, const std::string& password_hash,
                               bool sysop, int64_t now) = 0;
  virtual std::optional<Account> find(const std::string& folded) = 0;
  virtual void record_call(int64_t id, int64_t now) = 0;
  // By folded name, byte by byte.
  virtual std::vector<Account> list() = 0;
  // False when no account has the folded name.
  virtual bool remove(const std::string& folded) = 0;
  virtual bool set_password_hash(const std::string& folded, const std::string& password_hash) = 0;
  virtual bool set_sysop(const std::string& folded, bool sysop) = 0;

  virtual LoginTally tally(TallyKind kind, std::string_view key) = 0;
  virtual void save_tally(TallyKind kind, std::string_view key, const LoginTally& tally) = 0;
  virtual void forget_tally(TallyKind kind, std::string_view key) = 0;
  virtual void forget_tallies(int64_t time) = 0;

  // A change that no other program comes between (AccountStore::
  // Transaction): begun, then committed or undone; one at a time.
  virtual void begin_change() = 0;
  virtual void commit_change() = 0;
  virtual void undo_change() noexcept = 0;
};

}  // namespace host

#endif  // TALVO_HOST_ACCOUNTS_ACCOUNT_TABLES_H_
