// The PROXY protocol header that a TCP proxy in front of the host sends
// first on each connection it relays, saying whom it relays: version 1, one
// line of text, and version 2, binary. Read incrementally, as the bytes
// arrive, from a connection whose peer is a trusted proxy
// (host/caller/trusted_proxies.h); such a peer must send a header, so
// anything else is refused.
//
//   ProxyHeaderParser parser;
//   ProxyHeaderResult result = parser.feed(received);
//   switch (result.kind) {
//     case ProxyHeaderResult::Kind::kNeedsMore: ...  // read on
//     case ProxyHeaderResult::Kind::kDone:
//       // result.source_address ("192.0.2.7", "2001:db8::7"; "" for the
//       // connection's own peer), result.source_port;
//       // received.substr(result.consumed) is the caller's first bytes.
//     case ProxyHeaderResult::Kind::kRefused: ...    // log result.reason, hang up
//   }
//
// Version 1: "PROXY TCP4 SRC DST SPORT DPORT\r\n" (TCP6 alike, the
// addresses in IPv6 text), or "PROXY UNKNOWN...\r\n" for a connection the
// proxy cannot describe; at most kLongestV1 bytes with the CR LF, single
// spaces between the fields, ports in decimal without leading zeros.
// Version 2: the 12-byte signature, the version (2) and command (LOCAL or
// PROXY), the family and transport (UNSPEC, or TCP over IPv4, IPv6 or a
// UNIX socket), the length of the rest in network order, the addresses and
// then type-length-value extensions, which are checked to fit and skipped;
// at most kLongestV2 bytes in all. A LOCAL command (the proxy's own
// connection, as for a health check), UNKNOWN, UNSPEC and a UNIX socket
// leave the caller's address to the connection's own peer: source_address
// is "" then.
//
// Addresses are written as the host writes peers' (host/caller/
// peer_name.h); an IPv4-mapped IPv6 address as IPv4. Once done or refused
// the parser reads nothing more: feed() gives that outcome again with
// consumed 0.
//
// A peer that is no trusted proxy has no say in whom it relays, and one
// that sends a header anyway is refused: proxy_header_start() tells from
// its first bytes whether they begin one.
//
//   switch (proxy_header_start(first_bytes)) {
//     case ProxyHeaderStart::kNo: ...     // the way in's own protocol
//     case ProxyHeaderStart::kMaybe: ...  // too few bytes to tell: read on
//     case ProxyHeaderStart::kYes: ...    // refuse it
//   }
#ifndef TALVO_HOST_CALLER_PROXY_PROTOCOL_H_
#define TALVO_HOST_CALLER_PROXY_PROTOCOL_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace host {

struct ProxyHeaderResult {
  enum class Kind { kNeedsMore, kDone, kRefused };

  Kind kind = Kind::kNeedsMore;
  // kDone: the caller's address and port as the proxy saw them; "" and 0
  // when the connection's own peer is the caller.
  std::string source_address;
  int source_port = 0;
  // kDone: how many of the bytes given to this feed() were the header's;
  // those after them are the caller's.
  size_t consumed = 0;
  // kRefused: what is wrong with the header, for the log.
  std::string reason;
};

class ProxyHeaderParser {
 public:
  static constexpr size_t kLongestV1 = 107;
  // The 16 bytes of the fixed part, the addresses and the extensions.
  static constexpr size_t kLongestV2 = 4096;

  ProxyHeaderResult feed(std::string_view bytes);

 private:
  enum class Version { kUnknown, kV1, kV2 };

  // Takes the byte just added to header_; sets result_ when the header is
  // done or refused.
  void take_byte();
  void take_v1_byte();
  void take_v2_byte();
  void finish_v1();
  void finish_v2();
  void refuse(std::string reason);
  void done(std::string address, int port);

  std::string header_;  // the bytes read so far, all of them the header's
  Version version_ = Version::kUnknown;
  size_t v2_length_ = 0;  // all of a version 2 header, once known
  ProxyHeaderResult result_;
};

enum class ProxyHeaderStart { kNo, kMaybe, kYes };

// kYes once `first_bytes` begin with the start of a version 1 header
// ("PROXY ") or the signature of version 2 (all twelve bytes), kNo once
// they differ from both, kMaybe while they are shorter and the beginning
// of either (also for no bytes at all).
ProxyHeaderStart proxy_header_start(std::string_view first_bytes);

}  // namespace host

#endif  // TALVO_HOST_CALLER_PROXY_PROTOCOL_H_
