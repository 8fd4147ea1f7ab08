// The accounts and tallies in the board's PostgreSQL database, shared by
// all its hosts: the tables vindel_accounts and vindel_login_tallies, their
// layout's version in vindel_accounts_layout (host/accounts/
// postgres_layout.h), made on first use.
//
//   PostgresAccountTables tables("postgresql://talvo@db.example.org/board", lock_wait_ms);
//
// Names are unique by a unique index on the folded name, so of two hosts
// that add one name at once exactly one adds it (the other gets
// kNameTaken). A change (begin_change()) holds the advisory lock
// PostgresLock::kLoginTallies until it ends, so that the changes of all
// hosts come one after another, as they do under an SQLite file's write
// lock; it waits for it at most `lock_wait_ms`. Keys and names compare and
// sort byte by byte (COLLATE "C"), whatever the database's own collation.
// Errors throw AccountError naming the server without its password.
#ifndef TALVO_HOST_ACCOUNTS_POSTGRES_ACCOUNT_TABLES_H_
#define TALVO_HOST_ACCOUNTS_POSTGRES_ACCOUNT_TABLES_H_

#include <optional>
#include <string>

#include "host/accounts/account_tables.h"
#include "host/accounts/postgres_database.h"

namespace host {

class PostgresAccountTables : public AccountTables {
 public:
  // The table that holds the version of the accounts' layout.
  static constexpr const char* kLayoutTable = "vindel_accounts_layout";
  // The version this host brings the database to.
  static int64_t layout_version_known();

  PostgresAccountTables(const std::string& uri, int lock_wait_ms);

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
  PostgresDatabase db_;
  std::optional<PostgresTransaction> change_;
};

}  // namespace host

#endif  // TALVO_HOST_ACCOUNTS_POSTGRES_ACCOUNT_TABLES_H_
