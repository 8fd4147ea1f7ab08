// The accounts and tallies in an SQLite database file, in the layout that
// every host has written: the tables accounts and login_tallies, their
// version in SQLite's user_version. Opening a file made by an older host
// brings it up to date, keeping what it holds, inside the file's write lock
// so that two programs opening it at once take each step once.
//
//   SqliteAccountTables tables("users.db", AccountStore::kHostBusyWaitMs);  // the file exists
//
// Errors throw AccountError naming the file (host/accounts/sqlite_database.h).
#ifndef TALVO_HOST_ACCOUNTS_SQLITE_ACCOUNT_TABLES_H_
#define TALVO_HOST_ACCOUNTS_SQLITE_ACCOUNT_TABLES_H_

#include <optional>
#include <string>

#include "host/accounts/account_tables.h"
#include "host/accounts/sqlite_database.h"

namespace host {

class SqliteAccountTables : public AccountTables {
 public:
  SqliteAccountTables(const std::string& path, int busy_wait_ms);

  AccountAddResult add(std::string_view name, const std::string& folded, const std::string& password_hash, bool sysop,
                       int64_t now) override;
  std::optional<Account> find(const std::string& folded) override;
  void record_call(int64_t id, int64_t now) override;
  std::vector<Account> list() override;
  bool remove(const std::string& folded) override;
  bool set_password_hash(const std::string& folded, const std::string& password_hash) override;
  bool set_sysop(const std::string& folded, bool sysop) override;

  LoginTally tally(TallyKind kind, std::string_view key) override;
  void save_tally(TallyKind kind, std::string_view key, const LoginTally& tally) override;
  void forget_tally(TallyKind kind, std::string_view key) override;
  void forget_tallies(int64_t time) override;

  void begin_change() override;
  void commit_change() override;
  void undo_change() noexcept override;

 private:
  int64_t schema_version();
  void upgrade_schema();
  // Runs `sql` with the folded name as ?1 and `value` as ?2; true when a
  // row changed.
  bool change(const char* sql, const std::string& folded, const std::string* text, std::optional<int64_t> number,
              const char* what);

  SqliteDatabase db_;
  std::optional<SqliteTransaction> change_;
};

}  // namespace host

#endif  // TALVO_HOST_ACCOUNTS_SQLITE_ACCOUNT_TABLES_H_
