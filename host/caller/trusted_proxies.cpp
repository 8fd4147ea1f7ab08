/*
 * Turns --trusted-proxy options into networks and tests addresses against them. Prefixes are
 * counted in the 128 bits of the IPv6 form, where IPv4 fills the last 32, so one comparison serves
 * both families. add() stores a network only after its address, prefix and remaining bits have
 * passed; the trusts() for sockets and for text convert first and then ask the one for IpAddress.
 */
#include "host/caller/trusted_proxies.h"

#include <optional>

namespace host {

namespace {

std::string option_problem(std::string_view option, std::string_view what) {
  return "--trusted-proxy: \"" + std::string(option) + "\" " + std::string(what);
}

// 0 to `largest` in decimal, without sign or leading zero.
std::optional<int> parse_prefix(std::string_view text, int largest) {
  // With three digits at most, value cannot overflow. "0" is taken, "08" is not.
  if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > largest) return std::nullopt;
  return value;
}

}  // namespace

std::string TrustedProxies::add(std::string_view option) {
  size_t slash = option.find('/');
  std::string_view address_text = option.substr(0, slash);
  std::optional<IpAddress> address = IpAddress::parse(address_text);
  if (!address) return option_problem(option, "is no address/prefix");
  // Whether the option was written as IPv4: a prefix counts its 32 bits.
  const bool written_v4 = address_text.find(':') == std::string_view::npos;
  const int offset = written_v4 ? 96 : 0;
  int prefix_bits = 128;
  if (slash != std::string_view::npos) {
    std::optional<int> prefix = parse_prefix(option.substr(slash + 1), written_v4 ? 32 : 128);
    if (!prefix) return option_problem(option, "is no address/prefix");
    prefix_bits = offset + *prefix;
  }
  if (address->has_bits_past(prefix_bits)) {
    IpAddress network = address->masked(prefix_bits);
    // As the option wrote it: an IPv4-mapped network written in IPv6 stays so.
    std::string network_text = (!written_v4 && network.is_v4() ? "::ffff:" : "") + network.text();
    return option_problem(option, "has bits set past its prefix (the network is " + network_text + "/" +
                                      std::to_string(prefix_bits - offset) + ")");
  }
  networks_.push_back(Network{*address, prefix_bits, address->is_v4() && prefix_bits >= 96});
  return "";
}

std::string TrustedProxies::add(const std::vector<std::string>& options) {
  for (const std::string& option : options) {
    std::string problem = add(option);
    if (!problem.empty()) return problem;
  }
  return "";
}

bool TrustedProxies::trusts(const IpAddress& address) const {
  for (const Network& network : networks_) {
    // The families must agree before bits are compared, or "::/0", whose 0 bits match everything,
    // would take in IPv4 peers too.
    if (network.v4 == address.is_v4() && address.shares_prefix(network.address, network.prefix_bits)) return true;
  }
  return false;
}

bool TrustedProxies::trusts(const sockaddr_storage& peer) const {
  std::optional<IpAddress> address = IpAddress::of_socket_address(peer);
  return address && trusts(*address);
}

bool TrustedProxies::trusts(std::string_view address) const {
  std::optional<IpAddress> parsed = IpAddress::parse(address);
  return parsed && trusts(*parsed);
}

}  // namespace host
