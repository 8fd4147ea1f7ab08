// The linked boards' tables in the board's PostgreSQL database, beside the
// accounts' (host/accounts/postgres_account_tables.h): vindel_boards and
// vindel_board_tokens, their layout's version in vindel_boards_layout
// (host/accounts/postgres_layout.h), made on first use.
//
//   PostgresBoardTables tables("postgresql://talvo@db.example.org/board", lock_wait_ms);
//
// A token is used once by the primary key on its HMAC: of two hosts that
// take one token at once, exactly one records it. A board's name and its
// sealed key are kept as bytes (BYTEA), so that a name comes back byte for
// byte whatever the database's encoding; tags compare and sort byte by byte.
// Errors throw AccountError naming the server without its password.
#ifndef TALVO_HOST_ACCOUNTS_POSTGRES_BOARD_TABLES_H_
#define TALVO_HOST_ACCOUNTS_POSTGRES_BOARD_TABLES_H_

#include <string>

#include "host/accounts/board_tables.h"
#include "host/accounts/postgres_database.h"

namespace host {

class PostgresBoardTables : public BoardTables {
 public:
  static constexpr const char* kLayoutTable = "vindel_boards_layout";

  PostgresBoardTables(const std::string& uri, int lock_wait_ms);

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
  PostgresDatabase db_;
};

}  // namespace host

#endif  // TALVO_HOST_ACCOUNTS_POSTGRES_BOARD_TABLES_H_
