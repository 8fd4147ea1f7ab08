/*
 * Turns a board's hand-over line into an Account for one call, or into nothing. judge() checks the
 * form, the board, the time, the HMAC and the single use in that order and leaves by refuse() at
 * the first failure, so each step may rely on the ones before it. The clock is read once, and that
 * second serves the window, the token's record, the board's last call and the account.
 */
#include "host/accounts/board_gate.h"

#include <ctime>

#include "host/accounts/board_token.h"

namespace host {

BoardGate::BoardGate(BoardStore& boards, Log log, Clock clock)
    : boards_(boards), log_(std::move(log)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return static_cast<int64_t>(std::time(nullptr)); };
}

std::optional<Account> BoardGate::refuse(std::string_view address, const std::string& why) {
  log_("a board's hand-over from " + std::string(address) + " refused: " + why);
  return std::nullopt;
}

std::optional<Account> BoardGate::judge(std::string_view line, std::string_view address) {
  std::optional<BoardToken> token = parse_handover_line(line);
  if (!token) return refuse(address, "not a well-formed token");
  std::optional<Board> board = boards_.find(token->tag);
  if (!board) return refuse(address, "no board is tagged " + token->tag);
  const int64_t now = clock_();
  // Positive when the token is ahead of the host: time 1010 against now 1000 gives 10.
  const int64_t off = token->time - now;
  if (off > kTokenWindowSeconds || off < -kTokenWindowSeconds) {
    return refuse(address, "the token of " + board->tag + " is " + std::to_string(off < 0 ? -off : off) +
                               " seconds " + (off < 0 ? "old" : "ahead of the host's clock"));
  }
  std::optional<BoardKey> key = boards_.key(token->tag);
  // Checked before use_token() records anything, so a forged line cannot use up a genuine token.
  if (!key || !board_token_matches(*key, *token)) return refuse(address, "a wrong HMAC for " + board->tag);
  // Once the window has passed the token is refused by its time anyway.
  if (!boards_.use_token(token->mac_hex, token->time + kTokenWindowSeconds + 1, now)) {
    return refuse(address, "a token of " + board->tag + " used before");
  }
  boards_.record_call(board->tag, address, now);
  Account account;
  account.name = board_caller_name(token->name, board->tag);
  account.created = now;
  log_("board " + board->tag + " hands over " + account.name + " from " + std::string(address));
  return account;
}

}  // namespace host
