// How the ways in other than telnet (host/ssh/, host/web/) hand their
// callers to `serve`: as a CallerTransport (host/caller/caller_transport.h)
// put into the same login pool, limits and node pool as telnet's callers.
//
//   admitter.admit(std::move(transport), Admission{.account = checked});
//
// `account`: the transport has checked the caller's password already (SSH
// password authentication, through login_checker(), with the same delays
// and holds as the login dialog); the caller then answers only the terminal
// questions. Without it the caller logs in through the dialog. With
// `fixed_terminal` (the browser terminal: ANSI and UTF-8) nothing about the
// terminal is asked.
#ifndef TALVO_HOST_CALLER_CALLER_ADMISSION_H_
#define TALVO_HOST_CALLER_CALLER_ADMISSION_H_

#include <memory>
#include <optional>
#include <string_view>

#include "host/accounts/account_store.h"
#include "host/accounts/login_checker.h"
#include "host/caller/caller_transport.h"

namespace host {

struct Admission {
  std::optional<Account> account;
  bool fixed_terminal = false;
};

class CallerAdmitter {
 public:
  virtual ~CallerAdmitter() = default;
  virtual void admit(std::unique_ptr<CallerTransport> transport, const Admission& admission) = 0;
  virtual LoginChecker& login_checker() = 0;
  virtual void log(std::string_view line) = 0;
};

}  // namespace host

#endif  // TALVO_HOST_CALLER_CALLER_ADMISSION_H_
