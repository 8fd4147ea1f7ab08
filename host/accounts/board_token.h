// The token with which a linked board hands one of its callers over: the
// board proves that the caller NAME is its own, now.
//
//   token      TAG:UNIXTIME:HMAC
//   HMAC       lower-case hex of HMAC-SHA256 under the board's key (its 32
//              bytes) of "TAG:UNIXTIME:NAME"
//
// Over rlogin the token is the server user name and NAME the client user
// name; over telnet the caller types the whole hand-over at Name:, as
// "@TAG:UNIXTIME:HMAC:NAME" (handover_line()). NAME may hold ':'; TAG,
// UNIXTIME and HMAC never do. A token is good within kTokenWindowSeconds of
// the host's clock, either way, and only once (host/accounts/board_gate.h
// keeps the ones used).
//
//   std::string token = make_board_token(key, "HUB", std::time(nullptr), "Ann");
//   std::optional<BoardToken> parsed = parse_handover_line(handover_line(token, "Ann"));
//   bool good = board_token_matches(key, *parsed);
#ifndef TALVO_HOST_ACCOUNTS_BOARD_TOKEN_H_
#define TALVO_HOST_ACCOUNTS_BOARD_TOKEN_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/accounts/board_key.h"
#include "host/accounts/board_names.h"

namespace host {

constexpr int64_t kTokenWindowSeconds = 120;
constexpr size_t kTokenMacDigits = 64;
constexpr size_t kLongestTokenTime = 18;  // digits (fits in 64 bits)
// "@" TAG ":" UNIXTIME ":" HMAC ":" NAME at their longest.
constexpr size_t kLongestHandoverLine =
    1 + kLongestBoardTag + 1 + kLongestTokenTime + 1 + kTokenMacDigits + 1 + kLongestBoardCaller;

struct BoardToken {
  std::string tag;      // as the board wrote it
  int64_t time = 0;     // Unix seconds
  std::string mac_hex;  // lower case
  std::string name;     // the caller's name on the board, as sent
};

// The hex HMAC of "TAG:UNIXTIME:NAME" under `key`.
std::string board_token_mac(const BoardKey& key, std::string_view tag, int64_t time, std::string_view name);
// TAG:UNIXTIME:HMAC for the caller `name`.
std::string make_board_token(const BoardKey& key, std::string_view tag, int64_t time, std::string_view name);
// The telnet form of a hand-over: "@" TOKEN ":" NAME.
std::string handover_line(std::string_view token, std::string_view name);
// The parts of "@TAG:UNIXTIME:HMAC:NAME", or nullopt when it is malformed
// (a part missing, empty or of the wrong kind, a name that
// board_caller_problem() refuses).
std::optional<BoardToken> parse_handover_line(std::string_view line);
// Whether the token's HMAC is right for `key` (in constant time).
bool board_token_matches(const BoardKey& key, const BoardToken& token);

}  // namespace host

#endif  // TALVO_HOST_ACCOUNTS_BOARD_TOKEN_H_
