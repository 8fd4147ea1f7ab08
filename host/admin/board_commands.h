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
// Each takes --users DB. `add` makes the user database when it is new;
// every other command on a file that does not exist fails and creates
// nothing. "Callers now" are the board's callers on the nodes of the running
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

int board_add(const std::string& database, const std::string& tag, const std::string& name);
int board_list(const std::string& database, const BoardCallersNow& callers_now);
int board_delete(const std::string& database, const std::string& tag);
int board_new_key(const std::string& database, const std::string& tag);
int board_token(const std::string& database, const std::string& tag, const std::string& name);

}  // namespace host

#endif  // TALVO_HOST_ADMIN_BOARD_COMMANDS_H_
