// `vindel-host board ...`: the sysop's commands on the linked boards whose
// callers this host takes (host/accounts/board_store.h).
//
//   vindel-host board add TAG [--name "Board Name"]   prints the board's key
//                                                     (base64) once, on
//                                                     standard output
//   vindel-host board list                            tag, name, callers now,
//                                                     last call, holds
//   vindel-host board del TAG                         removes the board
//   vindel-host board key TAG                         a new key (printed once);
//                                                     the old one stops working
//   vindel-host board token TAG NAME                  a token for the caller NAME,
//                                                     now (for tests and scripts)
//
// Each takes --users DB, a file or a PostgreSQL server's URI, and the
// boards' secret file (--boards-secret, host/accounts/board_secret.h; empty:
// its default for the database), which seals the keys that `add` and `key`
// make and unseals them for `token`. `add` makes the user database file
// when it is new; every other command on a file that does not exist fails
// and creates nothing. "Callers now" are the board's callers on the nodes of the running
// host, when its control socket answers (else "-"); "holds" are those of the
// address the board's last caller came from (host/accounts/login_checker.h).
// Each returns the exit status: 0 done, 1 failed (said on standard error,
// naming the command and the file or the board).
#ifndef TALVO_HOST_ADMIN_BOARD_COMMANDS_H_
#define TALVO_HOST_ADMIN_BOARD_COMMANDS_H_

#include <map>
#include <optional>
#include <string>

namespace host {

// The callers on the nodes now, by board tag (folded); nothing when the
// running host could not be asked.
using BoardCallersNow = std::optional<std::map<std::string, int>>;

// Where the boards are kept: --users and --boards-secret.
struct BoardDatabase {
  std::string users;
  std::string secret;  // empty: BoardSecret::default_path(users)
};

int board_add(const BoardDatabase& database, const std::string& tag, const std::string& name);
int board_list(const BoardDatabase& database, const BoardCallersNow& callers_now);
int board_delete(const BoardDatabase& database, const std::string& tag);
int board_new_key(const BoardDatabase& database, const std::string& tag);
int board_token(const BoardDatabase& database, const std::string& tag, const std::string& name);

}  // namespace host

#endif  // TALVO_HOST_ADMIN_BOARD_COMMANDS_H_
