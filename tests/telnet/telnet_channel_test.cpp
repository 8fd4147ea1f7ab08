// The telnet protocol of a caller's connection: what the host offers, how
// commands and subnegotiations split across reads are put together, and
// FFh on the way in and out.
#include "host/telnet/telnet_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// These are chars so that they fit into strings next to the text. Where char is signed the high
// ones are negative, which does no harm as they are only compared as bytes of a string.
constexpr char IAC = '\xff', WILL = '\xfb', WONT = '\xfc', DO = '\xfd', SB = '\xfa', SE = '\xf0';
constexpr char ECHO_ = '\x01', SGA = '\x03', BINARY = '\x00', TTYPE = '\x18', NAWS = '\x1f';

// Sent bytes and caller data are joined into one string each, so a test does not depend on how
// many calls delivered them. Window sizes and terminal types keep one entry per report.
struct Recorder : host::TelnetListener {
  std::string sent;
  std::string data;
  std::vector<std::pair<uint16_t, uint16_t>> windows;
  std::vector<std::string> types;
  void send_to_peer(std::string_view bytes) override { sent += bytes; }
  void caller_data(std::string_view bytes) override { data += bytes; }
  void window_size(uint16_t columns, uint16_t rows) override { windows.emplace_back(columns, rows); }
  void terminal_type(std::string_view name) override { types.emplace_back(name); }
};

// Builds the string by length, so BINARY, which is a zero byte, does not cut it short.
std::string bytes(std::initializer_list<char> list) { return std::string(list); }

TEST(TelnetChannel, OffersTheHostsOptions) {
  Recorder peer;
  host::TelnetChannel channel(peer);
  channel.start_negotiation();
  EXPECT_EQ(peer.sent, bytes({IAC, WILL, ECHO_, IAC, WILL, SGA, IAC, DO, SGA, IAC, DO, BINARY, IAC, WILL, BINARY,
                              IAC, DO, NAWS, IAC, DO, TTYPE}));
}

TEST(TelnetChannel, AsksForTheTerminalTypeOnceTheCallerAgreesEvenInPieces) {
  Recorder peer;
  host::TelnetChannel channel(peer);
  channel.start_negotiation();
  // Drops the opening offers, so that only the reply to the caller's WILL is compared.
  peer.sent.clear();
  channel.receive(bytes({IAC}));
  channel.receive(bytes({WILL}));
  channel.receive(bytes({TTYPE}));
  // \x01 asks the caller to send its type, and \0 in the answer below marks the name that follows.
  // No second DO goes out, as the opening offers had one.
  EXPECT_EQ(peer.sent, bytes({IAC, SB, TTYPE, '\x01', IAC, SE}));
  channel.receive(bytes({IAC, SB, TTYPE, '\0', 'x', 't'}));
  channel.receive("erm"s + bytes({IAC}));
  channel.receive(bytes({SE}) + "hi");
  EXPECT_EQ(peer.types, std::vector<std::string>{"xterm"});
  EXPECT_EQ(channel.terminal_type(), "xterm");
  EXPECT_EQ(peer.data, "hi");
}

TEST(TelnetChannel, WindowSizesSplitAcrossReadsAndWithFfhDoubled) {
  Recorder peer;
  host::TelnetChannel channel(peer);
  channel.start_negotiation();
  channel.receive(bytes({IAC, WILL, NAWS, IAC, SB, NAWS, '\0'}));
  // \0\x78 is 120 columns and \0\x19 is 25 rows, high byte first. The IAC that ends this read must
  // be remembered until the SE in the next.
  channel.receive(bytes({'\x78', '\0', '\x19', IAC}));
  // \x01 and a doubled FFh make 0x01ff, or 511 columns; \0\x30 is 48 rows. Without undoubling, the
  // rows would be read from the wrong bytes.
  channel.receive(bytes({SE, IAC, SB, NAWS, '\x01', IAC, IAC, '\0', '\x30', IAC, SE}));
  std::vector<std::pair<uint16_t, uint16_t>> expected = {{120, 25}, {511, 48}};
  EXPECT_EQ(peer.windows, expected);
  EXPECT_EQ(peer.data, "");
}

TEST(TelnetChannel, DataKeepsItsLineEndsAndUndoublesFfh) {
  Recorder peer;
  host::TelnetChannel channel(peer);
  // CR NUL is passed on as it came, since the line editor is what turns it into an Enter. The last
  // IAC is half of a pair that the next read completes, giving one FFh.
  channel.receive("a\r\0b\r\n"s + bytes({IAC, IAC}) + "c" + bytes({IAC}));
  channel.receive(bytes({IAC}) + "\x80");
  EXPECT_EQ(peer.data, "a\r\0b\r\n\xff" "c\xff\x80"s);
}

TEST(TelnetChannel, RefusesWhatItDoesNotOffer) {
  Recorder peer;
  host::TelnetChannel channel(peer);
  channel.receive(bytes({IAC, DO, '\x22'}));  // LINEMODE
  EXPECT_EQ(peer.sent, bytes({IAC, WONT, '\x22'}));
  EXPECT_EQ(peer.data, "");
}

TEST(TelnetChannel, DoublesFfhOnTheWayOut) {
  Recorder peer;
  host::TelnetChannel channel(peer);
  // Two FFh bytes become four. FEh is a telnet verb only after an IAC, so it goes out as it is.
  channel.send("\xfe\xff\xff\r\n"s);
  EXPECT_EQ(peer.sent, "\xfe\xff\xff\xff\xff\r\n"s);
}

}  // namespace
