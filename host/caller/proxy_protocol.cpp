/*
 * Recognises and parses PROXY protocol headers, the text form (version 1) and the binary form
 * (version 2), from a stream that may arrive in pieces. feed() appends one byte at a time to
 * header_ and lets take_byte() choose the version from the first; the per-version step then
 * refuses at the first wrong byte or, once the header is whole, calls finish_v1() or finish_v2()
 * to check its fields. done() and refuse() set the final result and empty header_.
 * proxy_header_start() is separate and keeps no state: it judges a peeked prefix without parsing
 * it.
 */
#include "host/caller/proxy_protocol.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "host/caller/ip_address.h"

namespace host {

namespace {

constexpr std::string_view kV1Start = "PROXY ";
// The length is given because the signature holds a NUL: taken as a C string it would end after
// four bytes.
constexpr std::string_view kV2Signature{"\r\n\r\n\0\r\nQUIT\n", 12};
constexpr size_t kV2FixedPart = 16;  // the signature, two bytes, the length

// Version 2's family and transport byte.
constexpr uint8_t kUnspec = 0x00;
// The high four bits are the address family, the low four the transport: 0x21 is IPv6 (2) over a
// stream (1).
constexpr uint8_t kTcpOverIpv4 = 0x11;
constexpr uint8_t kUdpOverIpv4 = 0x12;
constexpr uint8_t kTcpOverIpv6 = 0x21;
constexpr uint8_t kUdpOverIpv6 = 0x22;
constexpr uint8_t kStreamOverUnix = 0x31;
constexpr uint8_t kDatagramOverUnix = 0x32;

// The lengths of the addresses and ports of each family.
constexpr size_t kIpv4Addresses = 4 + 4 + 2 + 2;
constexpr size_t kIpv6Addresses = 16 + 16 + 2 + 2;
constexpr size_t kUnixAddresses = 108 + 108;

// `text` quoted for the log, bytes of control as \xNN.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    // Quotes and backslashes are escaped too, so the quoted text cannot seem to end early or
    // imitate an escape.
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string hex_byte(uint8_t byte) {
  char text[5];
  std::snprintf(text, sizeof text, "0x%02x", byte);
  return text;
}

// A port in decimal: 0 to 65535, no sign, no leading zero.
std::optional<int> parse_port(std::string_view text) {
  // At most five digits means at most 99999, so the sum below cannot overflow before the range
  // check. "0" passes, "080" does not.
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port > 65535) return std::nullopt;
  return port;
}

// Empty fields are kept: two spaces in a row give an extra empty field, which later fails the
// count of five. Empty text gives one empty field, so fields[0] exists. The views point into
// `text`.
std::vector<std::string_view> split_at_spaces(std::string_view text) {
  std::vector<std::string_view> fields;
  for (size_t begin = 0;;) {
    size_t end = text.find(' ', begin);
    fields.push_back(text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
    if (end == std::string_view::npos) return fields;
    begin = end + 1;
  }
}

// Network byte order: 0x01 0x02 gives 258. The casts keep bytes from 0x80 up from being
// sign-extended; the caller must know that both bytes are there.
uint16_t read_16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(bytes[at]) << 8) | static_cast<uint8_t>(bytes[at + 1]));
}

const uint8_t* bytes_at(const std::string& bytes, size_t at) {
  return reinterpret_cast<const uint8_t*>(bytes.data() + at);
}

}  // namespace

ProxyHeaderResult ProxyHeaderParser::feed(std::string_view bytes) {
  // Once finished, the parser repeats its result and takes nothing more.
  if (result_.kind != ProxyHeaderResult::Kind::kNeedsMore) {
    ProxyHeaderResult again = result_;
    again.consumed = 0;
    return again;
  }
  for (size_t i = 0; i < bytes.size(); ++i) {
    header_ += bytes[i];
    take_byte();
    if (result_.kind == ProxyHeaderResult::Kind::kDone) {
      // Counted within this call's bytes, not the whole header: if 10 bytes came before and the
      // header ends at the 30th of these, it is 30.
      result_.consumed = i + 1;
      return result_;
    }
    if (result_.kind == ProxyHeaderResult::Kind::kRefused) return result_;
  }
  return result_;
}

void ProxyHeaderParser::take_byte() {
  if (version_ == Version::kUnknown) {
    char first = header_[0];
    if (first == kV1Start[0]) {
      version_ = Version::kV1;
    } else if (first == kV2Signature[0]) {
      version_ = Version::kV2;
    } else {
      refuse("PROXY header: none; the connection starts with " + hex_byte(static_cast<uint8_t>(first)));
      return;
    }
  }
  if (version_ == Version::kV1) {
    take_v1_byte();
  } else {
    take_v2_byte();
  }
}

void ProxyHeaderParser::take_v1_byte() {
  size_t at = header_.size() - 1;
  char byte = header_[at];
  if (at < kV1Start.size()) {
    if (byte != kV1Start[at]) refuse("PROXY v1 header: starts with " + quoted(header_) + ", not \"PROXY \"");
    return;
  }
  // The prefix has passed, so `at` is at least 6 and there is a byte before it. A CR is accepted
  // provisionally and judged when the next byte comes. The CR LF case is tested before the length,
  // so a header of exactly kLongestV1 bytes is still accepted.
  bool after_cr = header_[at - 1] == '\r';
  if (after_cr && byte != '\n') {
    // The message counts from one: a CR at index 20 is noticed when `at` is 21 and reported as
    // byte 21.
    refuse("PROXY v1 header: a CR without LF at byte " + std::to_string(at));
  } else if (after_cr) {
    finish_v1();
  } else if (byte == '\n') {
    refuse("PROXY v1 header: a LF without CR at byte " + std::to_string(at + 1));
  } else if (header_.size() >= kLongestV1) {
    refuse("PROXY v1 header: no CR LF within " + std::to_string(kLongestV1) + " bytes");
  }
}

void ProxyHeaderParser::finish_v1() {
  // The line and its fields are views into header_, which done() and refuse() clear, so each call
  // must be the last use of them; the messages are built as strings of their own beforehand. A
  // bare "PROXY " with CR LF leaves an empty protocol, refused below.
  std::string_view line(header_);
  line.remove_suffix(2);  // the CR LF
  line.remove_prefix(kV1Start.size());
  std::vector<std::string_view> fields = split_at_spaces(line);
  const std::string_view protocol = fields[0];
  if (protocol == "UNKNOWN") {
    // Whatever follows is the proxy's business: the caller is the
    // connection's own peer.
    done("", 0);
    return;
  }
  if (protocol != "TCP4" && protocol != "TCP6") {
    refuse("PROXY v1 header: protocol " + quoted(protocol) + " is none of TCP4, TCP6 and UNKNOWN");
    return;
  }
  if (fields.size() != 5) {
    refuse("PROXY v1 header: " + quoted(line) + " is not PROTOCOL SOURCE DESTINATION SPORT DPORT");
    return;
  }
  bool v4 = protocol == "TCP4";
  std::optional<IpAddress> source = v4 ? IpAddress::parse_v4(fields[1]) : IpAddress::parse_v6(fields[1]);
  std::optional<IpAddress> destination = v4 ? IpAddress::parse_v4(fields[2]) : IpAddress::parse_v6(fields[2]);
  std::optional<int> source_port = parse_port(fields[3]);
  std::optional<int> destination_port = parse_port(fields[4]);
  const std::string family = v4 ? " IPv4" : " IPv6";
  // The destination is not kept, but a header with a malformed one is refused all the same.
  if (!source) {
    refuse("PROXY v1 header: source " + quoted(fields[1]) + " is no" + family + " address");
  } else if (!destination) {
    refuse("PROXY v1 header: destination " + quoted(fields[2]) + " is no" + family + " address");
  } else if (!source_port) {
    refuse("PROXY v1 header: source port " + quoted(fields[3]) + " is no port");
  } else if (!destination_port) {
    refuse("PROXY v1 header: destination port " + quoted(fields[4]) + " is no port");
  } else {
    done(source->text(), *source_port);
  }
}

void ProxyHeaderParser::take_v2_byte() {
  size_t at = header_.size() - 1;
  uint8_t byte = static_cast<uint8_t>(header_[at]);
  if (at < kV2Signature.size()) {
    if (header_[at] != kV2Signature[at]) {
      refuse("PROXY v2 header: byte " + std::to_string(at) + " of the signature is " + hex_byte(byte));
    }
    return;
  }
  if (at == 12) {
    // 0x21 is version 2 with command 1 (PROXY), 0x20 the same version with command 0 (LOCAL).
    if (byte >> 4 != 2) {
      refuse("PROXY v2 header: version " + std::to_string(byte >> 4) + ", not 2");
    } else if ((byte & 0x0f) > 1) {
      refuse("PROXY v2 header: command " + std::to_string(byte & 0x0f) + " is neither LOCAL nor PROXY");
    }
    return;
  }
  if (at == kV2FixedPart - 1) {
    // The length field at bytes 14 and 15 counts what follows the fixed part: 12 there makes 28 in
    // all. An oversized header is refused here, before its body is gathered.
    v2_length_ = kV2FixedPart + read_16(header_, 14);
    if (v2_length_ > kLongestV2) {
      refuse("PROXY v2 header: " + std::to_string(v2_length_) + " bytes long, more than " +
             std::to_string(kLongestV2));
      return;
    }
  }
  // v2_length_ is known from the sixteenth byte on, hence the first test. A length field of 0
  // finishes the header at that same byte.
  if (at >= kV2FixedPart - 1 && header_.size() == v2_length_) finish_v2();
}

void ProxyHeaderParser::finish_v2() {
  const bool local = (static_cast<uint8_t>(header_[12]) & 0x0f) == 0;
  if (local) {
    // The proxy's own connection: what it says of addresses is ignored.
    done("", 0);
    return;
  }
  const uint8_t family = static_cast<uint8_t>(header_[13]);
  size_t addresses = 0;
  switch (family) {
    case kUnspec:
      break;
    case kTcpOverIpv4:
      addresses = kIpv4Addresses;
      break;
    case kTcpOverIpv6:
      addresses = kIpv6Addresses;
      break;
    case kStreamOverUnix:
      addresses = kUnixAddresses;
      break;
    case kUdpOverIpv4:
    case kUdpOverIpv6:
    case kDatagramOverUnix:
      refuse("PROXY v2 header: a datagram transport (" + hex_byte(family) + ") on a stream connection");
      return;
    default:
      refuse("PROXY v2 header: family and transport " + hex_byte(family) + " are unknown");
      return;
  }
  const size_t body = header_.size() - kV2FixedPart;
  // This also keeps the address and port reads at the end within the header.
  if (body < addresses) {
    refuse("PROXY v2 header: " + std::to_string(body) + " bytes after the fixed part, too few for the " +
           std::to_string(addresses) + " of the addresses");
    return;
  }
  // The extensions: each a type, a 16-bit length and that many bytes,
  // filling the rest exactly.
  for (size_t at = kV2FixedPart + addresses; at < header_.size();) {
    if (header_.size() - at < 3) {
      refuse("PROXY v2 header: a cut extension at byte " + std::to_string(at));
      return;
    }
    size_t length = read_16(header_, at + 1);
    // Subtracting is sound after the check for 3 bytes; the unsigned difference cannot wrap.
    if (header_.size() - at - 3 < length) {
      refuse("PROXY v2 header: extension " + hex_byte(static_cast<uint8_t>(header_[at])) + " at byte " +
             std::to_string(at) + " is " + std::to_string(length) + " bytes long, past the header's end");
      return;
    }
    at += 3 + length;
  }
  // Source address, destination address, source port, destination port: the source port is at 16 +
  // 4 + 4 = 24 for IPv4 and at 16 + 16 + 16 = 48 for IPv6.
  if (family == kTcpOverIpv4) {
    done(IpAddress::from_v4_bytes(bytes_at(header_, 16)).text(), read_16(header_, 24));
  } else if (family == kTcpOverIpv6) {
    done(IpAddress::from_v6_bytes(bytes_at(header_, 16)).text(), read_16(header_, 48));
  } else {
    done("", 0);  // UNSPEC or a UNIX socket: no address of the caller's
  }
}

void ProxyHeaderParser::refuse(std::string reason) {
  result_.kind = ProxyHeaderResult::Kind::kRefused;
  result_.reason = std::move(reason);
  header_.clear();
}

// Compares as much as both sides have: "PRO" is kMaybe, "PROXY " kYes, "SSH" kNo, and no bytes at
// all kMaybe. Twelve bytes cover the longer start, so from there on the answer is definite.
ProxyHeaderStart proxy_header_start(std::string_view first_bytes) {
  bool maybe = false;
  for (std::string_view start : {kV1Start, kV2Signature}) {
    const size_t compared = std::min(first_bytes.size(), start.size());
    if (first_bytes.substr(0, compared) != start.substr(0, compared)) continue;
    if (compared == start.size()) return ProxyHeaderStart::kYes;
    maybe = true;
  }
  return maybe ? ProxyHeaderStart::kMaybe : ProxyHeaderStart::kNo;
}

// An empty address with port 0 means that the header names no caller. `consumed` is left to
// feed(), which knows the position.
void ProxyHeaderParser::done(std::string address, int port) {
  result_.kind = ProxyHeaderResult::Kind::kDone;
  result_.source_address = std::move(address);
  result_.source_port = port;
  header_.clear();
}

}  // namespace host
