// Judges the hand-overs of linked boards' callers (host/accounts/
// board_token.h) for the login checker, whichever way in they came by.
//
//   BoardStore boards(database);
//   BoardGate gate(boards, [](std::string_view line) { log_info(line); });
//   checker.set_handover_judge(&gate);
//
// A hand-over is taken when it is well formed, its board is known, its
// time is within kTokenWindowSeconds of the host's clock, its HMAC is right
// under the board's key and the token was never used before (on any host of
// the same database). The caller is then NAME@TAG (host/accounts/
// board_names.h) for this call: no account is stored, none has a password,
// and the board's last call is recorded. Each refusal is logged with its
// reason; the caller learns none of it.
#ifndef TALVO_HOST_ACCOUNTS_BOARD_GATE_H_
#define TALVO_HOST_ACCOUNTS_BOARD_GATE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "host/accounts/board_store.h"
#include "host/accounts/handover_judge.h"

namespace host {

class BoardGate : public HandoverJudge {
 public:
  using Log = std::function<void(std::string_view)>;
  using Clock = std::function<int64_t()>;  // Unix seconds

  BoardGate(BoardStore& boards, Log log, Clock clock = nullptr);

  std::optional<Account> judge(std::string_view line, std::string_view address) override;

 private:
  std::optional<Account> refuse(std::string_view address, const std::string& why);

  BoardStore& boards_;
  Log log_;
  Clock clock_;
};

}  // namespace host

#endif  // TALVO_HOST_ACCOUNTS_BOARD_GATE_H_
