// What the core takes as a posted text, the put that a door sends without
// waiting for its answer: exactly a text put on the host's channel from the
// door's own segment, handled as that put; anything else ends the link.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/core/host_core.h"
#include "hostlink/door_data.h"
#include "hostlink/layout.h"
#include "platform/link_protocol.h"

namespace {

using host::HostCore;
using host::MessageBytes;
using host::Outcome;
using host::ProtocolError;

class TextEvents : public host::HostEvents {
 public:
  void text(uint16_t node, std::string_view bytes) override { texts.push_back(std::to_string(node) + ":" + std::string(bytes)); }
  void reply(int, const platform::Registers&) override {}
  std::vector<std::string> texts;
};

class PostedTextTest : public ::testing::Test {
 protected:
  PostedTextTest() : core(memory, events, {.node_count = 2}) {
    core.configure_node(0, {.name = "Ann Example"});
    core.configure_node(1, {.name = "Bob Example"});
    slot = core.open_program(0, "door");
  }

  // A message of the type for the node, with `text` and its NUL.
  static MessageBytes message(uint16_t type, uint16_t node, const std::string& text) {
    MessageBytes bytes(hostlink::kMessageHeaderSize + text.size() + 1, 0);
    platform::store16(bytes.data(), type);
    platform::store16(bytes.data() + 2, node);
    std::copy(text.begin(), text.end(), bytes.begin() + hostlink::kMessageHeaderSize);
    return bytes;
  }

  // The put's registers for CX bytes at the door's buffer.
  platform::Registers put(uint16_t cx) const {
    platform::Registers registers;
    registers.set_ah(hostlink::kServicePutMessage);
    registers.dx = hostlink::kHostChannel;
    registers.ds = core.data_segment(slot);
    registers.cx = cx;
    return registers;
  }

  platform::Memory memory;
  TextEvents events;
  HostCore core;
  int slot = -1;
};

TEST_F(PostedTextTest, ATextIsShownAsItsPutWouldShowItAndCountsAsWork) {
  platform::Registers yield;
  yield.set_ah(hostlink::kServiceYield);
  ASSERT_EQ(core.service(slot, platform::kHostInterrupt, yield), Outcome::kReplied);  // after the start
  MessageBytes hello = message(hostlink::kText, 1, "\rHello");
  core.posted_text(slot, platform::kHostInterrupt, put(static_cast<uint16_t>(hello.size())), hello);
  EXPECT_EQ(events.texts, std::vector<std::string>{"1:\rHello"});
  // The next yield is answered at once, as after any put.
  EXPECT_EQ(core.service(slot, platform::kHostInterrupt, yield), Outcome::kReplied);
}

TEST_F(PostedTextTest, AnythingButATextPutForTheHostFromItsOwnSegmentEndsTheLink) {
  struct Case {
    const char* what;
    uint8_t vector;
    platform::Registers registers;
    MessageBytes bytes;
  };
  const MessageBytes text = message(hostlink::kText, 0, "E");
  const uint16_t length = static_cast<uint16_t>(text.size());
  auto with = [&](auto change) {
    platform::Registers registers = put(length);
    change(registers);
    return registers;
  };
  const std::vector<Case> cases = {
      {"another interrupt", platform::kDosInterrupt, put(length), text},
      {"another service", platform::kHostInterrupt, with([](auto& r) { r.set_ah(hostlink::kServiceGetMessage); }),
       text},
      {"another channel", platform::kHostInterrupt, with([](auto& r) { r.dx = 2; }), text},
      {"a record request", platform::kHostInterrupt, put(length), message(hostlink::kRecordRequest, 0, "E")},
      {"a status text", platform::kHostInterrupt, put(length), message(hostlink::kStatusText, 0, "E")},
      {"CX not the bytes carried", platform::kHostInterrupt, put(static_cast<uint16_t>(length + 1)), text},
      {"too short for the header", platform::kHostInterrupt, put(3), MessageBytes(text.begin(), text.begin() + 3)},
      {"longer than a posted frame carries", platform::kHostInterrupt, put(platform::kMostPostedBytes + 1),
       message(hostlink::kText, 0, std::string(platform::kMostPostedBytes - 4, 'x'))},
      {"another program's segment", platform::kHostInterrupt,
       with([](auto& r) { r.ds = static_cast<uint16_t>(r.ds + hostlink::door_data::kDataSegmentSize / 16); }), text},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    EXPECT_THROW(core.posted_text(slot, each.vector, each.registers, each.bytes), ProtocolError);
  }
  EXPECT_TRUE(events.texts.empty());

  // Nor while the door's last interrupt waits for its answer.
  platform::Registers get;
  get.set_ah(hostlink::kServiceGetMessage);
  get.dx = 2 + 2 * static_cast<uint16_t>(slot);
  get.ds = core.data_segment(slot);
  get.cx = 64;
  ASSERT_EQ(core.service(slot, platform::kHostInterrupt, get), Outcome::kDeferred);
  EXPECT_THROW(core.posted_text(slot, platform::kHostInterrupt, put(length), text), ProtocolError);
}

}  // namespace
