// The PROXY header as a proxy sends it: both versions read whole, byte by
// byte and with the caller's bytes behind them; every malformed or
// over-long header refused, as early as its fault shows.
#include "host/caller/proxy_protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using host::ProxyHeaderParser;
using host::ProxyHeaderResult;
using Kind = ProxyHeaderResult::Kind;

// The explicit length of 12 keeps the NUL at index 4. Built from the bare literal, the string
// would end after its first four bytes, and each version 2 header below would begin wrongly.
const std::string kSignature("\r\n\r\n\0\r\nQUIT\n", 12);

// Takes ints so that values such as 0xff can stand in braces without a narrowing error. Each is
// cut to one char and appended singly, so zeros stay in the string.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int value : values) out += static_cast<char>(value);
  return out;
}

// High byte first, as the header carries its lengths and ports: 51000 is 0xc738 and becomes c7 38.
// Only values up to 65535 survive, since the cast drops anything above the second byte.
std::string be16(size_t value) { return bytes({static_cast<int>(value >> 8), static_cast<int>(value & 0xff)}); }

// A version 2 header: the signature, the two bytes, the length, `body`.
std::string v2(int version_command, int family, const std::string& body) {
  // The length counts `body` alone, not the 16 bytes before it: kIpv4Body is 12 bytes, so its
  // header says 12 and is 28 bytes long. Because the length is taken from the body given, a body
  // cut short still makes a header that is complete by its own count.
  return kSignature + bytes({version_command, family}) + be16(body.size()) + body;
}

// One extension: a type byte, a two-byte length that counts only the value, then the value.
// tlv(0x01, "h2") is 01 00 02 68 32, so an extension takes three bytes more than its value.
std::string tlv(int type, const std::string& value) { return bytes({type}) + be16(value.size()) + value; }

// 192.0.2.7:51000 -> 198.51.100.1:23
const std::string kIpv4Body = bytes({192, 0, 2, 7, 198, 51, 100, 1}) + be16(51000) + be16(23);
// [2001:db8::7]:4242 -> [2001:db8::1]:22
const std::string kIpv6Body = bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}) +
                              bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}) + be16(4242) +
                              be16(22);
// [::ffff:192.0.2.9]:1000 -> [::ffff:192.0.2.1]:23
const std::string kMappedBody = bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 9}) +
                                bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1}) + be16(1000) +
                                be16(23);

// A header that must parse, with the source the parser must report. Rows that carry no usable
// address expect "" and port 0.
struct Accepted {
  const char* name;
  std::string header;
  std::string address;  // "" for the connection's own
  int port;
};

// Shared by the whole-header and the byte-by-byte test, so a row added here is checked both ways.
// The addresses expected are in the parser's normal form, not the sender's spelling:
// 2001:0DB8:0:0:0:0:0:7 comes back as 2001:db8::7, and an IPv4-mapped source as plain IPv4.
std::vector<Accepted> accepted_headers() {
  // "PROXY UNKNOWN " is 14 bytes and CR LF is 2, so 91 filler bytes make exactly 107, the longest
  // version 1 line taken.
  const std::string longest_unknown = "PROXY UNKNOWN " + std::string(107 - 16, 'x') + "\r\n";
  // Fills the header to exactly kLongestV2: 16 bytes up to the body, 12 of IPv4 addresses and
  // ports, 3 of extension head, and the rest as value. With a bound of 4096 the value is 4065
  // bytes.
  const std::string longest_tlv = tlv(0x04, std::string(ProxyHeaderParser::kLongestV2 - 16 - 12 - 3, '\0'));
  return {
      {"v1 TCP4", "PROXY TCP4 192.0.2.7 198.51.100.1 51000 23\r\n", "192.0.2.7", 51000},
      {"v1 TCP6", "PROXY TCP6 2001:db8::7 2001:db8::1 4242 22\r\n", "2001:db8::7", 4242},
      {"v1 TCP6 written long", "PROXY TCP6 2001:0DB8:0:0:0:0:0:7 ::1 1 22\r\n", "2001:db8::7", 1},
      {"v1 TCP6 IPv4-mapped", "PROXY TCP6 ::ffff:192.0.2.9 ::ffff:192.0.2.1 1000 23\r\n", "192.0.2.9", 1000},
      {"v1 the smallest and largest ports", "PROXY TCP4 192.0.2.7 192.0.2.1 0 65535\r\n", "192.0.2.7", 0},
      {"v1 UNKNOWN", "PROXY UNKNOWN\r\n", "", 0},
      {"v1 UNKNOWN with addresses", "PROXY UNKNOWN ::1 ::1 1 2\r\n", "", 0},
      {"v1 of 107 bytes", longest_unknown, "", 0},
      {"v2 PROXY IPv4", v2(0x21, 0x11, kIpv4Body), "192.0.2.7", 51000},
      {"v2 PROXY IPv6", v2(0x21, 0x21, kIpv6Body), "2001:db8::7", 4242},
      {"v2 PROXY IPv4-mapped", v2(0x21, 0x21, kMappedBody), "192.0.2.9", 1000},
      {"v2 with extensions", v2(0x21, 0x11, kIpv4Body + tlv(0x01, "h2") + tlv(0x04, "") + tlv(0x05, "id-1")),
       "192.0.2.7", 51000},
      {"v2 of the longest length", v2(0x21, 0x11, kIpv4Body + longest_tlv), "192.0.2.7", 51000},
      {"v2 LOCAL", v2(0x20, 0x00, ""), "", 0},
      {"v2 LOCAL ignores what follows", v2(0x20, 0x11, "\x01\x02"), "", 0},
      {"v2 PROXY UNSPEC", v2(0x21, 0x00, ""), "", 0},
      {"v2 PROXY over a UNIX socket", v2(0x21, 0x31, std::string(216, 'u')), "", 0},
  };
}

// Header and caller's bytes arrive in one feed, as they may from a stream socket, which keeps no
// message borders. `consumed` must then point exactly at the first byte that belongs to the
// caller.
TEST(ProxyHeader, ReadsEachHeaderWholeAndKeepsTheCallersBytesBehindIt) {
  for (const Accepted& c : accepted_headers()) {
    SCOPED_TRACE(c.name);
    // A new parser for each row, since one that has finished keeps its result and reads no further
    // header.
    ProxyHeaderParser parser;
    ProxyHeaderResult result = parser.feed(c.header + "SSH-2.0-caller\r\n");
    // Stops the whole test at the first row that is not done, because the fields below mean
    // nothing then. The parser's reason is printed with the failure.
    ASSERT_EQ(result.kind, Kind::kDone) << result.reason;
    EXPECT_EQ(result.source_address, c.address);
    EXPECT_EQ(result.source_port, c.port);
    EXPECT_EQ(result.consumed, c.header.size());
  }
}

TEST(ProxyHeader, ReadsEachHeaderByteByByte) {
  for (const Accepted& c : accepted_headers()) {
    SCOPED_TRACE(c.name);
    ProxyHeaderParser parser;
    // Feeds all but the last byte, one at a time. Each must ask for more: an earlier kDone would
    // leave header bytes to the caller, and an earlier refusal would reject a good header that
    // merely arrives slowly.
    for (size_t i = 0; i + 1 < c.header.size(); ++i) {
      ASSERT_EQ(parser.feed(c.header.substr(i, 1)).kind, Kind::kNeedsMore) << "at byte " << i;
    }
    ProxyHeaderResult result = parser.feed(c.header.substr(c.header.size() - 1) + "x");
    ASSERT_EQ(result.kind, Kind::kDone) << result.reason;
    EXPECT_EQ(result.source_address, c.address);
    EXPECT_EQ(result.consumed, 1u);  // the "x" is the caller's
  }
}

// `consumed` is relative to the latest feed, not to the start of the header. A caller that took it
// for a total would drop bytes of its own input.
TEST(ProxyHeader, CountsConsumedBytesOfTheFeedThatEndsTheHeader) {
  const std::string header = v2(0x21, 0x21, kIpv6Body);
  ProxyHeaderParser parser;
  // 20 bytes end inside the source address: 16 up to the body and four of the address. The parser
  // must hold the partial address until the next feed.
  EXPECT_EQ(parser.feed(header.substr(0, 20)).kind, Kind::kNeedsMore);
  ProxyHeaderResult result = parser.feed(header.substr(20) + "hello");
  ASSERT_EQ(result.kind, Kind::kDone);
  // The header is 16 + 36 = 52 bytes, so this feed supplies 32 of them and "hello" stays unread.
  EXPECT_EQ(result.consumed, header.size() - 20);

  // Finished: it reads no more, nor takes the caller's bytes for a header.
  ProxyHeaderResult again = parser.feed("PROXY TCP4 10.0.0.1 10.0.0.2 1 2\r\n");
  EXPECT_EQ(again.kind, Kind::kDone);
  EXPECT_EQ(again.source_address, "2001:db8::7");
  // Zero tells the caller that the whole feed is its own, even though the bytes look like a
  // header.
  EXPECT_EQ(again.consumed, 0u);
}

// A header that must be refused, with a piece of text its reason must contain. Matching a piece
// ties each row to its own fault without fixing the full wording.
struct Refused {
  const char* name;
  std::string bytes;
  const char* reason_holds;
};

TEST(ProxyHeader, RefusesMalformedHeaders) {
  // Each version 2 row breaks one thing and keeps the rest valid. v2() writes the length of the
  // body it is given, so the cut rows arrive complete and fail on their contents, not for want of
  // bytes. "cut extension at byte 28" counts from the header's start: 16 + 12. The over-long row
  // has 16 + 12 + 4069 = 4097 bytes, one past the bound.
  const std::vector<Refused> cases = {
      {"no header at all", "SSH-2.0-OpenSSH_9.6\r\n", "none"},
      {"lower case", "proxy TCP4 192.0.2.7 192.0.2.1 1 2\r\n", "none"},
      {"v1 no space after PROXY", "PROXY\r\n", "not \"PROXY \""},
      {"v1 no CR LF within 107 bytes", "PROXY UNKNOWN " + std::string(200, 'x'), "no CR LF within 107"},
      {"v1 of 108 bytes", "PROXY UNKNOWN " + std::string(107 - 15, 'x') + "\r\n", "no CR LF within 107"},
      {"v1 LF alone", "PROXY TCP4 192.0.2.7 192.0.2.1 1 2\n", "LF without CR"},
      {"v1 CR alone", "PROXY TCP4 192.0.2.7 192.0.2.1 1 2\rx\n", "CR without LF"},
      {"v1 unknown protocol", "PROXY UDP4 192.0.2.7 192.0.2.1 1 2\r\n", "\"UDP4\""},
      {"v1 UNKNOWN run on", "PROXY UNKNOWNX\r\n", "\"UNKNOWNX\""},
      {"v1 nothing after PROXY", "PROXY \r\n", "protocol \"\""},
      {"v1 a field missing", "PROXY TCP4 192.0.2.7 192.0.2.1 1\r\n", "not PROTOCOL"},
      {"v1 a field too many", "PROXY TCP4 192.0.2.7 192.0.2.1 1 2 3\r\n", "not PROTOCOL"},
      {"v1 two spaces", "PROXY TCP4 192.0.2.7  192.0.2.1 1 2\r\n", "not PROTOCOL"},
      {"v1 trailing space", "PROXY TCP4 192.0.2.7 192.0.2.1 1 2 \r\n", "not PROTOCOL"},
      {"v1 TCP4 with IPv6", "PROXY TCP4 2001:db8::7 192.0.2.1 1 2\r\n", "source \"2001:db8::7\" is no IPv4"},
      {"v1 TCP6 with IPv4", "PROXY TCP6 192.0.2.7 2001:db8::1 1 2\r\n", "source \"192.0.2.7\" is no IPv6"},
      {"v1 octet over 255", "PROXY TCP4 192.0.2.256 192.0.2.1 1 2\r\n", "source"},
      {"v1 octet with a leading zero", "PROXY TCP4 192.0.2.07 192.0.2.1 1 2\r\n", "source"},
      {"v1 three octets", "PROXY TCP4 192.0.2 192.0.2.1 1 2\r\n", "source"},
      {"v1 bad destination", "PROXY TCP4 192.0.2.7 host.example 1 2\r\n", "destination \"host.example\""},
      {"v1 IPv6 with a zone", "PROXY TCP6 fe80::1%eth0 ::1 1 2\r\n", "source"},
      {"v1 port over 65535", "PROXY TCP4 192.0.2.7 192.0.2.1 65536 2\r\n", "source port \"65536\""},
      {"v1 port with a leading zero", "PROXY TCP4 192.0.2.7 192.0.2.1 080 2\r\n", "source port \"080\""},
      {"v1 port with a sign", "PROXY TCP4 192.0.2.7 192.0.2.1 +80 2\r\n", "source port"},
      {"v1 port not a number", "PROXY TCP4 192.0.2.7 192.0.2.1 http 2\r\n", "source port"},
      {"v1 bad destination port", "PROXY TCP4 192.0.2.7 192.0.2.1 1 99999\r\n", "destination port"},
      {"v2 wrong signature", kSignature.substr(0, 11) + "\r" + std::string(20, '\0'), "byte 11 of the signature"},
      {"v2 version 1", v2(0x11, 0x11, kIpv4Body), "version 1, not 2"},
      {"v2 version 3", v2(0x31, 0x11, kIpv4Body), "version 3, not 2"},
      {"v2 unknown command", v2(0x22, 0x11, kIpv4Body), "command 2"},
      {"v2 unknown family", v2(0x21, 0x41, kIpv4Body), "0x41 are unknown"},
      {"v2 unknown transport", v2(0x21, 0x13, kIpv4Body), "0x13 are unknown"},
      {"v2 UDP", v2(0x21, 0x12, kIpv4Body), "datagram"},
      {"v2 IPv4 addresses cut", v2(0x21, 0x11, kIpv4Body.substr(0, 10)), "too few for the 12"},
      {"v2 IPv6 with IPv4's length", v2(0x21, 0x21, kIpv4Body), "too few for the 36"},
      {"v2 an extension's head cut", v2(0x21, 0x11, kIpv4Body + bytes({0x01, 0x00})), "cut extension at byte 28"},
      {"v2 an extension past the end", v2(0x21, 0x11, kIpv4Body + tlv(0x01, "h2").substr(0, 4)),
       "past the header's end"},
      {"v2 over the bound", v2(0x21, 0x11, kIpv4Body + std::string(ProxyHeaderParser::kLongestV2 - 16 - 11, 'x')),
       "4097 bytes long, more than 4096"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyHeaderParser parser;
    ProxyHeaderResult result = parser.feed(c.bytes);
    ASSERT_EQ(result.kind, Kind::kRefused);
    // Searching the reason shows that the header failed for the intended fault and not for an
    // earlier, unrelated one. The full reason is printed when the text is not found.
    EXPECT_NE(result.reason.find(c.reason_holds), std::string::npos) << result.reason;
    // This header is accepted by a new parser, so only the state left by the first refusal can
    // refuse it.
    EXPECT_EQ(parser.feed("PROXY UNKNOWN\r\n").kind, Kind::kRefused);  // refused for good
  }
}

// A peer that sends no header must not be kept waiting until the length bound or the line end.
// Each row is refused at the exact byte that makes it impossible.
TEST(ProxyHeader, RefusesAsSoonAsTheFaultArrivesNotAtTheBound) {
  struct Early {
    const char* name;
    std::string bytes;  // refused at its last byte
  };
  // The last row ends with the length field: a body of 4096 makes a header of 4112 bytes, refused
  // at byte 16 before any of the body has come. In the version row 0x11 is refused for its high
  // four bits, which hold version 1, without waiting for the family byte.
  const std::vector<Early> cases = {
      {"a caller that speaks first", "G"},
      {"v1 start", "PROXZ"},
      {"v2 signature", kSignature.substr(0, 7) + "X"},
      {"v2 version", kSignature + "\x11"},
      {"v2 length over the bound", kSignature + bytes({0x21, 0x11}) + be16(ProxyHeaderParser::kLongestV2)},
  };
  for (const Early& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyHeaderParser parser;
    // The bytes before the fault must still ask for more, which pins the refusal to the last byte.
    // For the one-byte row the loop does not run.
    for (size_t i = 0; i + 1 < c.bytes.size(); ++i) ASSERT_EQ(parser.feed(c.bytes.substr(i, 1)).kind, Kind::kNeedsMore);
    EXPECT_EQ(parser.feed(c.bytes.substr(c.bytes.size() - 1)).kind, Kind::kRefused);
  }
}

// A header that is right so far but incomplete is neither done nor refused.
TEST(ProxyHeader, WaitsForATruncatedHeader) {
  // The first lacks only its LF, the second the last of its 33 bytes (16 + 12 + 5), and the third
  // ends right after the signature.
  for (const std::string& header : {std::string("PROXY TCP4 192.0.2.7 198.51.100.1 51000 23\r"),
                                    v2(0x21, 0x11, kIpv4Body + tlv(0x01, "h2")).substr(0, 32), kSignature}) {
    ProxyHeaderParser parser;
    EXPECT_EQ(parser.feed(header).kind, Kind::kNeedsMore);
  }
}

// What a peer that is no trusted proxy sends first: a header is told from
// a caller's own bytes as soon as they differ, and only then.
TEST(ProxyHeader, TellsFromTheFirstBytesWhetherTheyBeginAHeader) {
  using host::ProxyHeaderStart;
  using host::proxy_header_start;
  // The answer rests on the prefix alone: "PROXY garbage" is kYes although the parser would refuse
  // it. kMaybe means that the bytes so far fit the start of a header but do not complete "PROXY "
  // or the 12-byte signature.
  const struct {
    std::string first;
    ProxyHeaderStart start;
  } cases[] = {
      {"", ProxyHeaderStart::kMaybe},
      {"P", ProxyHeaderStart::kMaybe},
      {"PROXY", ProxyHeaderStart::kMaybe},
      {"PROXY ", ProxyHeaderStart::kYes},
      {"PROXY garbage", ProxyHeaderStart::kYes},
      {"PROXYX", ProxyHeaderStart::kNo},
      {"Pat\r\n", ProxyHeaderStart::kNo},
      {"\xff\xfb\x18", ProxyHeaderStart::kNo},  // a telnet client's first answer
      {"SSH-2.0-OpenSSH_9.2\r\n", ProxyHeaderStart::kNo},
      {"\r\n", ProxyHeaderStart::kMaybe},  // an empty line, or version 2's signature
      {"\r\nName", ProxyHeaderStart::kNo},
      {kSignature.substr(0, 11), ProxyHeaderStart::kMaybe},
      {kSignature, ProxyHeaderStart::kYes},
      {v2(0x21, 0x11, kIpv4Body), ProxyHeaderStart::kYes},
  };
  // PrintToString escapes the control bytes and the NUL, so a failing row can be read in the
  // output.
  for (const auto& each : cases) EXPECT_EQ(proxy_header_start(each.first), each.start) << testing::PrintToString(each.first);
}

}  // namespace
