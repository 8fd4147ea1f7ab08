// The host's secret that seals the linked boards' keys in the user
// database: 32 random bytes in a file of their own (mode 0600), made on
// first use; by default beside an SQLite database file, DATABASE.boards-
// secret, and vindel-boards-secret in the working directory for a database
// in PostgreSQL (where every host of the board needs a copy of the same
// file). The database alone (a copy, a backup, a leaked dump) holds no
// board's key in the clear; only with the secret file can a key be
// unsealed.
//
//   std::string path = BoardSecret::default_path("/srv/bbs/users.db");  // "/srv/bbs/users.db.boards-secret"
//   BoardSecret secret = BoardSecret::open(path, BoardSecret::Use::kMakeIfMissing);
//   std::string sealed = secret.seal("HUB", key);        // to store
//   std::optional<BoardKey> key = secret.unseal("HUB", sealed);
//
// Sealing is libsodium's secretbox (XSalsa20-Poly1305) with a fresh random
// nonce, under a key of its own for each board: BLAKE2b of the board's
// folded tag keyed with the secret, so that a sealed key moved to another
// board's row does not unseal. A secret file that others may read or
// write, that is no regular file, or that does not hold exactly 32 bytes
// is refused. Errors throw AccountError naming the file.
#ifndef TALVO_HOST_ACCOUNTS_BOARD_SECRET_H_
#define TALVO_HOST_ACCOUNTS_BOARD_SECRET_H_

#include <optional>
#include <string>
#include <string_view>

#include "host/accounts/board_key.h"

namespace host {

class BoardSecret {
 public:
  enum class Use { kExisting, kMakeIfMissing };

  static constexpr const char* kServerDatabaseDefault = "vindel-boards-secret";
  // The secret's file when none is given, for the user database `database`
  // (a file's path or a server's URI).
  static std::string default_path(const std::string& database);
  static BoardSecret open(const std::string& path, Use use);

  // The nonce and the sealed key, as bytes to store.
  std::string seal(std::string_view folded_tag, const BoardKey& key) const;
  // Nothing when `sealed` was not sealed by this secret for this tag.
  std::optional<BoardKey> unseal(std::string_view folded_tag, std::string_view sealed) const;

 private:
  BoardSecret() = default;
  BoardKey sealing_key(std::string_view folded_tag) const;

  BoardKey secret_;
};

}  // namespace host

#endif  // TALVO_HOST_ACCOUNTS_BOARD_SECRET_H_
