/*
 * Makes, takes apart and checks the tokens of linked boards. Both sides go through
 * board_token_mac(): the sender to make the HMAC, the host to compute it again from the parsed
 * fields and compare. Parsing checks only the form, and matching only the HMAC; neither looks at
 * the clock or at whether a token was used before.
 */
#include "host/accounts/board_token.h"

#include <sodium.h>

namespace host {
namespace {

// The name goes last because it may hold ':', while the tag and the time do not:
// "HUB:1700000000:Ann" splits in one way only.
std::string token_message(std::string_view tag, int64_t time, std::string_view name) {
  return std::string(tag) + ":" + std::to_string(time) + ":" + std::string(name);
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string board_token_mac(const BoardKey& key, std::string_view tag, int64_t time, std::string_view name) {
  const std::string message = token_message(tag, time, name);
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, key.data(), BoardKey::kSize);
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  crypto_auth_hmacsha256_final(&state, mac);
  sodium_memzero(&state, sizeof state);
  // Two digits for each of the 32 bytes and the closing NUL: 65 characters.
  char hex[sizeof mac * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, mac, sizeof mac);
  return hex;
}

std::string make_board_token(const BoardKey& key, std::string_view tag, int64_t time, std::string_view name) {
  return std::string(tag) + ":" + std::to_string(time) + ":" + board_token_mac(key, tag, time, name);
}

std::string handover_line(std::string_view token, std::string_view name) {
  return "@" + std::string(token) + ":" + std::string(name);
}

std::optional<BoardToken> parse_handover_line(std::string_view line) {
  if (line.size() > kLongestHandoverLine || line.empty() || line.front() != '@') return std::nullopt;
  std::string_view rest = line.substr(1);
  std::string_view parts[3];
  // Cuts at the first three colons; whatever is left is the name, colons included.
  // "@HUB:1700000000:MAC:Ann:B" gives the name "Ann:B".
  for (std::string_view& part : parts) {
    size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    part = rest.substr(0, colon);
    rest.remove_prefix(colon + 1);
  }
  BoardToken token;
  token.tag = std::string(parts[0]);
  if (!board_tag_problem(token.tag).empty()) return std::nullopt;
  // Eighteen digits reach at most 999999999999999999, below the int64_t limit of about 9.2e18, so
  // the sum below cannot overflow.
  if (parts[1].empty() || parts[1].size() > kLongestTokenTime) return std::nullopt;
  for (char c : parts[1]) {
    if (c < '0' || c > '9') return std::nullopt;
    token.time = token.time * 10 + (c - '0');
  }
  if (parts[2].size() != kTokenMacDigits) return std::nullopt;
  for (char c : parts[2]) {
    if (!is_hex_digit(c)) return std::nullopt;
    // Folded to lower case because board_token_matches() compares with sodium_bin2hex()'s
    // lower-case digits.
    token.mac_hex.push_back(c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  if (!board_caller_problem(rest).empty()) return std::nullopt;
  token.name = std::string(rest);
  return token;
}

// The time is written anew from its number, so leading zeros in the received line do not enter the
// HMAC.
bool board_token_matches(const BoardKey& key, const BoardToken& token) {
  const std::string expected = board_token_mac(key, token.tag, token.time, token.name);
  // The sizes are compared first, since sodium_memcmp() reads the same number of bytes from both.
  return expected.size() == token.mac_hex.size() &&
         sodium_memcmp(expected.data(), token.mac_hex.data(), expected.size()) == 0;
}

}  // namespace host
