// The linked boards' tables in the user database file, beside the
// accounts': boards and board_tokens, their layout's version in the
// board_layout table, brought up to date on opening as the accounts'
// layout is (host/accounts/sqlite_account_tables.h).
//
//   SqliteBoardTables tables("users.db", AccountStore::kHostBusyWaitMs);  // the file exists
//
// Errors throw AccountError naming the file (host/accounts/sqlite_database.h).
#ifndef TALVO_HOST_ACCOUNTS_SQLITE_BOARD_TABLES_H_
#define TALVO_HOST_ACCOUNTS_SQLITE_BOARD_TABLES_H_

#include <string>

#include "host/accounts/board_tables.h"
#include "host/accounts/sqlite_database.h"

namespace host {

class SqliteBoardTables : public BoardTables {
 public:
  SqliteBoardTables(const std::string& path, int busy_wait_ms);

  BoardAddResult add(const std::string& folded, std::string_view tag, std::string_view name,
                     const std::string& sealed_key, int64_t now) override;
  std::optional<Board> find(const std::string& folded) override;
  std::vector<Board> list() override;
  bool remove(const std::string& folded) override;
  bool set_sealed_key(const std::string& folded, const std::string& sealed_key) override;
  std::optional<std::string> sealed_key(const std::string& folded) override;
  bool use_token(std::string_view mac_hex, int64_t expires, int64_t now) override;
  void record_call(const std::string& folded, std::string_view address, int64_t now) override;

 private:
  int64_t layout_version();
  void upgrade_layout();

  SqliteDatabase db_;
};

}  // namespace host

#endif  // TALVO_HOST_ACCOUNTS_SQLITE_BOARD_TABLES_H_
