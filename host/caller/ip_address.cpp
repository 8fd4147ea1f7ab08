/*
 * Turns address text or a socket address into one 16-byte form, with IPv4 held as ::ffff:a.b.c.d,
 * so that equality and prefix tests need no case for the family. Both parsers check the characters
 * themselves before inet_pton, and every way in ends in from_v4_bytes() or from_v6_bytes(). Prefix
 * lengths count from the first of the 16 bytes, so an IPv4 /24 is 96 + 24 = 120 here.
 */
#include "host/caller/ip_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace host {

namespace {

constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// The longest text of either form that inet_pton is given, with its NUL.
constexpr size_t kLongestText = INET6_ADDRSTRLEN;

// A string_view need not end in a NUL, which inet_pton requires; text that would leave no room for
// one is refused, never cut short.
bool copy_for_pton(std::string_view text, char (&out)[kLongestText]) {
  if (text.empty() || text.size() >= kLongestText) return false;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return true;
}

}  // namespace

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  if (text.find(':') != std::string_view::npos) return parse_v6(text);
  return parse_v4(text);
}

std::optional<IpAddress> IpAddress::parse_v4(std::string_view text) {
  // inet_pton takes exactly a dotted quad of decimal parts and no leading
  // zeros; the digits are checked here too, so that no C library's
  // leniency lets "1.2.3.04" or " 1.2.3.4" through.
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.') continue;
    if (c < '0' || c > '9') return std::nullopt;
    bool starts_part = i == 0 || text[i - 1] == '.';
    bool part_goes_on = i + 1 < text.size() && text[i + 1] != '.';
    if (c == '0' && starts_part && part_goes_on) return std::nullopt;
  }
  char buffer[kLongestText];
  in_addr v4{};
  if (!copy_for_pton(text, buffer) || inet_pton(AF_INET, buffer, &v4) != 1) return std::nullopt;
  return from_v4_bytes(reinterpret_cast<const uint8_t*>(&v4));
}

std::optional<IpAddress> IpAddress::parse_v6(std::string_view text) {
  for (char c : text) {
    // No '%' gets through, so an address with a zone such as "fe80::1%eth0" is refused, as is a
    // NUL, where inet_pton would stop reading early.
    bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
    if (!allowed) return std::nullopt;
  }
  char buffer[kLongestText];
  in6_addr v6{};
  if (!copy_for_pton(text, buffer) || inet_pton(AF_INET6, buffer, &v6) != 1) return std::nullopt;
  return from_v6_bytes(v6.s6_addr);
}

std::optional<IpAddress> IpAddress::of_socket_address(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    return from_v4_bytes(reinterpret_cast<const uint8_t*>(&v4->sin_addr));
  }
  if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    return from_v6_bytes(v6->sin6_addr.s6_addr);
  }
  return std::nullopt;
}

IpAddress IpAddress::from_v4_bytes(const uint8_t* bytes) {
  IpAddress address;
  std::memcpy(address.bytes_.data(), kMappedPrefix, sizeof kMappedPrefix);
  std::memcpy(address.bytes_.data() + 12, bytes, 4);
  return address;
}

IpAddress IpAddress::from_v6_bytes(const uint8_t* bytes) {
  IpAddress address;
  std::memcpy(address.bytes_.data(), bytes, 16);
  return address;
}

// True as well for an IPv6 address that came in already mapped; text() then prints it as a dotted
// quad.
bool IpAddress::is_v4() const { return std::memcmp(bytes_.data(), kMappedPrefix, sizeof kMappedPrefix) == 0; }

std::string IpAddress::text() const {
  char text[INET6_ADDRSTRLEN] = "";
  if (is_v4()) {
    inet_ntop(AF_INET, bytes_.data() + 12, text, sizeof text);
  } else {
    inet_ntop(AF_INET6, bytes_.data(), text, sizeof text);
  }
  return text;
}

bool IpAddress::shares_prefix(const IpAddress& network, int prefix_bits) const {
  return masked(prefix_bits) == network.masked(prefix_bits);
}

bool IpAddress::has_bits_past(int prefix_bits) const { return masked(prefix_bits) != *this; }

IpAddress IpAddress::masked(int prefix_bits) const {
  IpAddress result = *this;
  for (int byte = 0; byte < 16; ++byte) {
    int kept = prefix_bits - byte * 8;  // bits of this byte that are kept
    if (kept >= 8) continue;
    // With 116 bits, byte 14 keeps 116 - 112 = 4 bits: 0xff << 4 is 0xff0, which the cast cuts to
    // 0xf0. Byte 15 gets kept = -4 and becomes 0; testing for that first avoids a shift by more
    // than 8.
    result.bytes_[byte] &= kept <= 0 ? 0 : static_cast<uint8_t>(0xff << (8 - kept));
  }
  return result;
}

}  // namespace host
