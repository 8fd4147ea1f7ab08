/*
 * Finds the caller by walking the header entries from right to left, last header first, for as
 * long as they are trusted proxies. The result starts out as the peer, so a return on a bad entry
 * has only the problem to fill in. The walk ends at the first entry that does not parse, at the
 * first untrusted one, or at the left end.
 */
#include "host/web/forwarded_for.h"

#include <optional>

#include "host/caller/ip_address.h"
#include "host/terminal/blank_trim.h"

namespace host {

namespace {

// `text` quoted for the log, at most a line's worth, bytes of control as '?'.
std::string quoted(std::string_view text) {
  constexpr size_t kLongestShown = 64;
  std::string out = "\"";
  for (size_t i = 0; i < text.size() && i < kLongestShown; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    out += c < 0x20 || c >= 0x7f ? '?' : static_cast<char>(c);
  }
  if (text.size() > kLongestShown) out += "...";
  return out + "\"";
}

}  // namespace

ForwardedCaller caller_behind_proxies(std::string_view peer_address, const std::vector<std::string_view>& values,
                                      const TrustedProxies& trusted) {
  ForwardedCaller caller{std::string(peer_address), ""};
  if (values.empty() || !trusted.trusts(peer_address)) return caller;
  std::optional<IpAddress> leftmost_proxy;
  for (auto value = values.rbegin(); value != values.rend(); ++value) {
    std::string_view rest = *value;
    for (;;) {
      size_t comma = rest.rfind(',');
      std::string_view entry = trim_blanks(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
      std::optional<IpAddress> address = IpAddress::parse(entry);
      if (!address) {
        caller.problem = "X-Forwarded-For from " + std::string(peer_address) + ": " +
                         (entry.empty() ? std::string("an empty entry") : quoted(entry) + " is no address") +
                         "; the peer is taken as the caller";
        return caller;
      }
      // For "A, B, P" with only P trusted, the second pass returns B, and A stays unread.
      if (!trusted.trusts(*address)) {
        caller.address = address->text();
        return caller;
      }
      leftmost_proxy = address;
      if (comma == std::string_view::npos) break;
      rest = rest.substr(0, comma);
    }
  }
  // Holds an address here: there is at least one value, and each value gives at least one entry,
  // which either returned above or was stored.
  caller.address = leftmost_proxy->text();
  return caller;
}

}  // namespace host
