// A credential that is no password: another system vouching for its caller,
// as a linked board does with its token (host/accounts/board_gate.h). The
// login checker (host/accounts/login_checker.h) hands it every name that
// begins with '@', so that every way in judges a hand-over through the same
// call as a password, with the same holds: a refused hand-over counts as a
// wrong password against the caller's address.
//
//   class MyJudge : public HandoverJudge { ... };
//   checker.set_handover_judge(&judge);
//   checker.check("@HUB:1700000000:9f...:Ann", "", address, answer);
#ifndef TALVO_HOST_ACCOUNTS_HANDOVER_JUDGE_H_
#define TALVO_HOST_ACCOUNTS_HANDOVER_JUDGE_H_

#include <optional>
#include <string_view>

#include "host/accounts/account_store.h"

namespace host {

constexpr char kHandoverMark = '@';

class HandoverJudge {
 public:
  virtual ~HandoverJudge() = default;
  // The caller's account (made for the call, not stored: id 0), or nothing
  // when the hand-over is refused (the judge logs why). Throws AccountError
  // when the database fails.
  virtual std::optional<Account> judge(std::string_view line, std::string_view address) = 0;
};

}  // namespace host

#endif  // TALVO_HOST_ACCOUNTS_HANDOVER_JUDGE_H_
