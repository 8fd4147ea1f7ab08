// An IPv4 or IPv6 address as a value: read from text or from a socket
// address, written in the form the sysop's log shows callers in
// (host/caller/peer_name.h), compared, and tested against a network.
//
//   std::optional<IpAddress> address = IpAddress::parse("2001:db8::7");
//   address->text();                                   // "2001:db8::7"
//   IpAddress::parse("::ffff:192.0.2.7")->text();      // "192.0.2.7"
//   IpAddress::parse("192.0.2.7")->is_v4();            // true
//
// An IPv4 address is kept as its IPv4-mapped IPv6 address (::ffff:a.b.c.d),
// so that a caller on a dual-stack socket is the same address as one on an
// IPv4 socket. Text is read strictly: a dotted quad of four decimal parts
// with no leading zeros, or an IPv6 address in its usual text form; no
// brackets, port, zone or white space.
#ifndef TALVO_HOST_CALLER_IP_ADDRESS_H_
#define TALVO_HOST_CALLER_IP_ADDRESS_H_

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

class IpAddress {
 public:
  // Either form: a dotted quad or IPv6 text.
  static std::optional<IpAddress> parse(std::string_view text);
  // A dotted quad only.
  static std::optional<IpAddress> parse_v4(std::string_view text);
  // IPv6 text only (which may be an IPv4-mapped address: "::ffff:192.0.2.7").
  static std::optional<IpAddress> parse_v6(std::string_view text);
  // The address of an AF_INET or AF_INET6 socket address; nothing for
  // another family.
  static std::optional<IpAddress> of_socket_address(const sockaddr_storage& address);

  // From the four or sixteen bytes of an address in network order.
  static IpAddress from_v4_bytes(const uint8_t* bytes);
  static IpAddress from_v6_bytes(const uint8_t* bytes);

  // IPv4, or IPv4-mapped IPv6.
  bool is_v4() const;
  // "192.0.2.7" for IPv4 (mapped or not), "2001:db8::7" for IPv6.
  std::string text() const;
  // Whether the first `prefix_bits` bits (0 to 128, of the IPv6 form) of
  // this address and `network` are the same.
  bool shares_prefix(const IpAddress& network, int prefix_bits) const;
  // Whether any bit past the first `prefix_bits` is set.
  bool has_bits_past(int prefix_bits) const;
  // This address with every bit past the first `prefix_bits` cleared.
  IpAddress masked(int prefix_bits) const;

  bool operator==(const IpAddress& other) const = default;

  // The IPv6 form, in network order.
  const std::array<uint8_t, 16>& bytes() const { return bytes_; }

 private:
  std::array<uint8_t, 16> bytes_{};
};

}  // namespace host

#endif  // TALVO_HOST_CALLER_IP_ADDRESS_H_
