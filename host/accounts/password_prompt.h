// Asks the sysop for a new account's password: on the terminal with echo
// off, twice, when standard input is one; else one line read from standard
// input (for scripts: `echo secret | vindel-host user add Ann`). The
// password is never shown.
#ifndef TALVO_HOST_ACCOUNTS_PASSWORD_PROMPT_H_
#define TALVO_HOST_ACCOUNTS_PASSWORD_PROMPT_H_

#include <string>

namespace host {

// Throws std::runtime_error saying what went wrong (end of input, the two
// differ, too short).
std::string read_new_password(const std::string& account_name);

}  // namespace host

#endif  // TALVO_HOST_ACCOUNTS_PASSWORD_PROMPT_H_
