// `vindel-host user ...`: the sysop's commands on the callers' accounts.
//
//   vindel-host user add NAME [--sysop]   makes the database when it is new;
//                                         the password is asked for
//   vindel-host user list                 one account a line: its name,
//                                         role, when it was made, its last
//                                         call, until when its logins are
//                                         held ("-": not held)
//   vindel-host user del NAME             removes the account
//   vindel-host user passwd NAME          a new password, asked for
//   vindel-host user sysop NAME on|off    gives or takes the sysop right
//   vindel-host user unlock NAME          lifts the hold after wrong passwords
//
// Every confirmation names the account as it is stored, however the sysop
// typed the name (names are found case-folded).
//
// `database` is a file's path or a PostgreSQL server's URI (host/accounts/
// account_store.h). Only `add` creates a user database file: every other
// command on a file that does not exist fails and creates nothing, so a
// mistyped --users is seen at once (a server's tables are made by whichever
// command comes first). Each returns the exit status: 0 done, 1 failed (said
// on standard error, naming the command and the database, a server without
// its password, or the account).
#ifndef TALVO_HOST_ADMIN_USER_COMMANDS_H_
#define TALVO_HOST_ADMIN_USER_COMMANDS_H_

#include <string>

namespace host {

int user_add(const std::string& database, const std::string& name, bool sysop);
int user_list(const std::string& database);
int user_delete(const std::string& database, const std::string& name);
int user_password(const std::string& database, const std::string& name);
int user_sysop(const std::string& database, const std::string& name, bool sysop);
int user_unlock(const std::string& database, const std::string& name);

}  // namespace host

#endif  // TALVO_HOST_ADMIN_USER_COMMANDS_H_
