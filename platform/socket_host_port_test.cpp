/*
 * Checks which interrupts the port posts and which it sends plain, with one thread playing both
 * door and host over a socketpair. put() builds the registers and write_text() the message they
 * point at; the test then calls interrupt() and compares the registers and the raw frame with
 * bytes built separately. Because nothing runs in parallel, an answer the port will wait for has
 * to be queued before the call.
 */
#include "platform/socket_host_port.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/link_protocol.h"

namespace platform {
namespace {

constexpr uint32_t kSegmentBegin = 0x30000;
constexpr uint32_t kSegmentEnd = kSegmentBegin + 0x1000;

// A port on one end of a socketpair; the test plays the host on the other.
// The port's end gives up on a receive after a second, so that a port that
// waits for an answer it should not wait for fails instead of hanging.
struct Link {
  // Declared before the port, which keeps a pointer to it, so that it is destroyed after the port.
  Memory memory;
  UniqueFd host;
  std::unique_ptr<SocketHostPort> port;

  explicit Link(bool posting) {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    timeval second{1, 0};
    // When the time runs out, recv fails with EAGAIN, which the port does not retry: interrupt()
    // throws HostLinkLost and the test fails.
    setsockopt(pair[1], SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second);
    host = UniqueFd(pair[0]);
    std::optional<SocketHostPort::PostingArea> area;
    if (posting) area = SocketHostPort::PostingArea{&memory, kSegmentBegin, kSegmentEnd};
    port = std::make_unique<SocketHostPort>(UniqueFd(pair[1]), area);
  }

  std::vector<uint8_t> next_frame() {
    // One byte more than the longest frame, so that an overlong one shows in the size instead of
    // being cut to a valid length.
    std::vector<uint8_t> frame(kRequestFrameSize + kMostPostedBytes + 1);
    ssize_t received = recv(host.get(), frame.data(), frame.size(), MSG_DONTWAIT);
    frame.resize(received < 0 ? 0 : static_cast<size_t>(received));
    return frame;
  }

  void answer(const Registers& registers) {
    uint8_t reply[kReplyFrameSize];
    encode_registers(registers, reply);
    ASSERT_EQ(send(host.get(), reply, sizeof reply, 0), static_cast<ssize_t>(sizeof reply));
  }
};

// A put (service 11) of CX bytes at DS:SI on the channel.
Registers put(uint16_t channel, uint32_t linear, uint16_t cx) {
  Registers registers;
  registers.set_ah(kPostedService);
  registers.dx = channel;
  // Real-mode split: the segment counts 16-byte paragraphs and SI holds the rest, so 0x30FF8
  // becomes DS = 0x30FF, SI = 8.
  registers.ds = static_cast<uint16_t>(linear >> 4);
  registers.si = static_cast<uint16_t>(linear & 0xF);
  registers.cx = cx;
  registers.bx = 0x1234;
  return registers;
}

// A text message of `text` at the linear address: type, node 3, text, NUL.
uint16_t write_text(Memory& memory, uint32_t linear, const std::string& text, uint16_t type = kPostedMessageType) {
  memory.write16(linear, type);
  memory.write16(linear + 2, 3);
  memory.write_text(linear + 4, text);
  // Two 16-bit words and the NUL make 5 bytes around the text: "\rHello" gives 6 + 5 = 11.
  return static_cast<uint16_t>(text.size() + 5);
}

TEST(SocketHostPort, ATextPutOnTheHostsChannelIsPostedWithItsBytesAndAnsweredAtOnce) {
  Link link(true);
  const uint16_t length = write_text(link.memory, kSegmentBegin + 0x10, "\rHello");
  Registers registers = put(kPostedChannel, kSegmentBegin + 0x10, length);
  // Kept because interrupt() clears AX in its argument, while the frame must show the registers as
  // they were before the call.
  const Registers asked = registers;
  link.port->interrupt(kHostInterrupt, registers);

  Registers answered = asked;
  answered.ax = 0;
  EXPECT_EQ(registers, answered);
  std::vector<uint8_t> expected(kRequestFrameSize);
  expected[0] = kHostInterrupt;
  expected[1] = kPostedTextFrame;
  encode_registers(asked, expected.data() + 2);
  // Spelled out byte by byte to pin the layout: both words are little-endian, so node 3 is 3, 0.
  const uint8_t message[] = {1, 0, 3, 0, '\r', 'H', 'e', 'l', 'l', 'o', 0};
  expected.insert(expected.end(), std::begin(message), std::end(message));
  EXPECT_EQ(link.next_frame(), expected);
  // The door may reuse its buffer at once: the frame already holds the text.
  write_text(link.memory, kSegmentBegin + 0x10, "other");
  EXPECT_TRUE(link.next_frame().empty()) << "one frame per text";
}

TEST(SocketHostPort, EveryOtherInterruptIsAPlainFrameThatWaitsForItsAnswer) {
  struct Case {
    const char* what;
    bool posting;
    Registers registers;
    uint16_t type;
  };
  const uint32_t at = kSegmentBegin + 0x100;
  Registers yield;
  yield.set_ah(1);
  const Case cases[] = {
      {"a host that takes no posted texts", false, put(kPostedChannel, at, 11), kPostedMessageType},
      {"another channel", true, put(2, at, 11), kPostedMessageType},
      {"a status text", true, put(kPostedChannel, at, 11), 18},
      {"a message running past the segment", true, put(kPostedChannel, kSegmentEnd - 8, 11), kPostedMessageType},
      {"a message before the segment", true, put(kPostedChannel, kSegmentBegin - 16, 11), kPostedMessageType},
      {"a message too short for its header", true, put(kPostedChannel, at, 3), kPostedMessageType},
      {"a message longer than a posted frame takes", true, put(kPostedChannel, at, kMostPostedBytes + 1),
       kPostedMessageType},
      {"another service", true, yield, kPostedMessageType},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    Link link(each.posting);
    write_text(link.memory, at, "\rHello", each.type);
    // This message and the next carry the posted type, so it is their place that turns them away,
    // not the type test. This one fills the segment's last 8 bytes exactly, but its case asks for
    // 11.
    write_text(link.memory, kSegmentEnd - 8, "abc");
    write_text(link.memory, kSegmentBegin - 16, "abc");
    Registers answer;
    // Differs from the AX = 0 of a posted text, so a match below proves that the registers came
    // from the host's answer.
    answer.ax = 0xFFFF;
    answer.cx = 77;
    // Queued first, since interrupt() blocks this same thread until a reply is there.
    link.answer(answer);
    Registers registers = each.registers;
    link.port->interrupt(kHostInterrupt, registers);
    EXPECT_EQ(registers, answer);
    std::vector<uint8_t> expected(kRequestFrameSize);
    expected[0] = kHostInterrupt;
    expected[1] = kPlainFrame;
    encode_registers(each.registers, expected.data() + 2);
    EXPECT_EQ(link.next_frame(), expected);
  }
}

}  // namespace
}  // namespace platform
