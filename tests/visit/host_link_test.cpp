// The door's message operations against the in-process host core: sending
// texts, receiving lines, and the limits of both.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "host/core/in_process_host.h"
#include "hostlink/hostlink.h"
#include "platform/machine.h"
#include "tests/support/door_visit.h"

namespace {

// Plays the host through host_ and the door through link_, both in one process and on one thread.
// The constructor opens a program slot, builds the machine over that slot and attaches the link,
// so each test starts with a filled context. Input is queued first, by deliver_line, stop_node or
// queue_for_door, and then taken by host_read_line; output goes out through host_printf and is
// read back from host_.texts(0).
class HostLinkTest : public testing::Test {
 protected:
  // The order matters: open_program gives the slot that port() and data_segment() need, and the
  // link needs the finished machine. The node gets its name before the attach, which brings that
  // name to caller_name().
  HostLinkTest() {
    host_.configure_node(0, {.name = "Ann Example"});
    slot_ = host_.open_program(0, "talvo");
    machine_ = std::make_unique<platform::Machine>(host_.memory(), clock_, &host_.port(slot_),
                                                   host_.data_segment(slot_), console_);
    link_ = std::make_unique<hostlink::HostLink>(*machine_);
    link_->host_attach();
  }
  // A destructor body runs before the members are destroyed, so the slot is closed while the link,
  // machine and host still exist.
  ~HostLinkTest() override { host_.close_program(slot_); }

  // Puts a message of `type` with `payload` (no NUL added) on the door's own
  // input channel, as another program could.
  void queue_for_door(uint16_t type, const std::string& payload) {
    platform::Memory& memory = host_.memory();
    platform::FarAddress buffer{0x1000, machine_->data_segment()};
    memory.write16(buffer, type);
    // The header is two words: the type at offset 0 and a zero at offset 2. The text starts at
    // offset 4.
    memory.write16(buffer.plus(2), 0);
    memory.write_bytes(buffer.plus(4).linear(), payload.data(), payload.size());
    // The length counts the header too: "noise" goes out as 4 + 5 = 9 bytes.
    link_->host_send(link_->context().input_channel, buffer, static_cast<uint16_t>(4 + payload.size()));
  }

  // Members are destroyed in reverse order, so link_ goes before the machine it was given, and the
  // machine before the console, clock and host.
  host::InProcessHost host_;
  int slot_ = -1;
  testing_support::ScriptedClock clock_;
  std::ostringstream console_;
  std::unique_ptr<platform::Machine> machine_;
  std::unique_ptr<hostlink::HostLink> link_;
};

TEST_F(HostLinkTest, AttachFillsTheContextFromTheStartMessage) {
  const hostlink::HostContext& context = link_->context();
  EXPECT_EQ(context.node_number, 0);
  EXPECT_EQ(context.node_count, 1);
  EXPECT_EQ(context.program_index, slot_);
  // Each slot has its own pair of channels: slot 0 gives 2 and 3, slot 1 gives 4 and 5.
  EXPECT_EQ(context.input_channel, 2 + 2 * slot_);
  EXPECT_EQ(context.request_channel, 3 + 2 * slot_);
  EXPECT_EQ(link_->caller_name(), "Ann Example");
  EXPECT_EQ(link_->screen_width(), 80);
}

struct ReadCase {
  std::string line;
  uint16_t max;
  std::string expected;
};

TEST_F(HostLinkTest, ReadLineCutsToMax) {
  // max does not count the NUL, so a buffer needs max + 1 bytes. With max 0 a NUL is still written
  // at buffer[0].
  const ReadCase cases[] = {
      {"", 2, ""}, {"P", 2, "P"}, {"Exit", 2, "Ex"}, {"anything", 0, ""}, {"12345678901234", 12, "123456789012"},
  };
  for (const ReadCase& c : cases) {
    // The cut-off rest of a line is dropped: after "anything" is read with max 0, the next read
    // returns the digits.
    host_.deliver_line(0, c.line);
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    uint16_t length = link_->host_read_line(buffer, c.max);
    EXPECT_EQ(std::string(buffer, length), c.expected) << c.line;
    EXPECT_EQ(buffer[length], '\0');
    EXPECT_EQ(buffer[length + 1], '#') << "wrote past the line";
  }
}

TEST_F(HostLinkTest, ReadLineDropsOtherMessageTypes) {
  // The explicit length keeps the zero byte, since a plain "\0" literal would make an empty
  // string.
  queue_for_door(5, std::string("\0", 1));
  queue_for_door(42, "noise");
  host_.deliver_line(0, "T");
  char buffer[3];
  EXPECT_EQ(link_->host_read_line(buffer, 2), 1);
  EXPECT_STREQ(buffer, "T");
}

TEST_F(HostLinkTest, AMessageCutWithoutItsNulIsNotReadPast) {
  // 1300 text bytes with no NUL: the door takes 1204 bytes of the message.
  queue_for_door(1, std::string(1300, 'x'));
  // Room for max and the NUL. A max of 2000 is above what arrives, so the message size sets the
  // limit: 1204 bytes less the 4 of the header leave 1200.
  std::vector<char> buffer(2001);
  EXPECT_EQ(link_->host_read_line(buffer.data(), 2000), 1200);
  EXPECT_EQ(std::string(buffer.data()), std::string(1200, 'x'));
}

TEST_F(HostLinkTest, StopMessageEndsTheDoor) {
  host_.stop_node(0);
  char buffer[3];
  EXPECT_THROW(link_->host_read_line(buffer, 2), hostlink::DoorEnd);
}

// The type word alone is a whole stop message; a single byte says nothing
// and is passed over.
TEST_F(HostLinkTest, AStopOfItsTypeWordAloneEndsTheLineWait) {
  // Two bytes are the type word, three add half of the second word and four make the full header.
  // The same link reads again after each DoorEnd.
  for (uint16_t length : {2, 3, 4}) {
    SCOPED_TRACE(length);
    platform::FarAddress buffer{0x1000, machine_->data_segment()};
    host_.memory().write16(buffer, hostlink::kStop);
    host_.memory().write16(buffer.plus(2), 0);
    link_->host_send(link_->context().input_channel, buffer, length);
    char line[3];
    EXPECT_THROW(link_->host_read_line(line, 2), hostlink::DoorEnd);
  }
  platform::FarAddress buffer{0x1000, machine_->data_segment()};
  host_.memory().write16(buffer, hostlink::kStop);
  // One byte is only half of the type word. The "P" queued behind it is what the read returns.
  link_->host_send(link_->context().input_channel, buffer, 1);
  host_.deliver_line(0, "P");
  char line[3];
  EXPECT_EQ(link_->host_read_line(line, 2), 1);
  EXPECT_STREQ(line, "P");
}

TEST_F(HostLinkTest, PrintfSendsOneMessagePerTextAndSplitsWhatDoesNotFit) {
  // The result counts characters, so an empty text gives 0 but still goes out as a message, seen
  // below as texts[0].
  EXPECT_EQ(link_->host_printf("%s", ""), 0);
  EXPECT_EQ(link_->host_printf("\r%d players", 3), 10);
  std::string long_text(3000, 'a');
  // The two marks stand on either side of the first split: index 1394 is the last byte of the
  // first piece, 1395 the first of the second.
  long_text[1394] = 'b';
  long_text[1395] = 'c';
  EXPECT_EQ(link_->host_printf("%s", long_text.c_str()), 3000);
  std::vector<std::string> texts = host_.texts(0);
  // Two short texts and three pieces, as 3000 = 1395 + 1395 + 210. ASSERT stops the test here,
  // before the indexing below could run past the end.
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[0], "");
  EXPECT_EQ(texts[1], "\r3 players");
  EXPECT_EQ(texts[2].size(), 1395u);  // the message buffer holds header, 1395 bytes and the NUL
  EXPECT_EQ(texts[2].back(), 'b');
  EXPECT_EQ(texts[3].front(), 'c');
  EXPECT_EQ(texts[2] + texts[3] + texts[4], long_text);
}

}  // namespace
