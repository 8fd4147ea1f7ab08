// Fuzzes the host core with what a misbehaving door could send: any
// sequence of interrupt frames, with any bytes in the door's data segment.
// A frame the core cannot accept must end in ProtocolError (the front end
// then ends that door's link); nothing may crash, read or write outside the
// emulated space, change the data segment of the other node's program, or
// leave the core unable to serve the next door.
//
// Input: 64 bytes copied into the door's data segment, then frames of 18
// bytes (vector, kind, eight little-endian registers). A kind with its low
// bit set makes the frame a posted text that carries the next kind / 2
// bytes of the input as its message.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/core/host_core.h"
#include "hostlink/door_data.h"
#include "platform/link_protocol.h"

namespace {

class NullEvents : public host::HostEvents {
 public:
  void text(uint16_t, std::string_view) override {}
  void reply(int, const platform::Registers&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static platform::Memory memory;
  NullEvents events;
  host::HostCore core(memory, events, {.node_count = 2, .channel_capacity = 4});
  core.configure_node(0, {.name = "Fuzz"});
  core.configure_node(1, {.name = "Other"});
  int slot = core.open_program(0, "fuzz");
  int other = core.open_program(1, "other");
  size_t seed = size < 64 ? size : 64;
  memory.write_bytes(platform::FarAddress{0, core.data_segment(slot)}.linear(), data, seed);
  data += seed;
  size -= seed;
  const uint32_t other_segment = uint32_t{core.data_segment(other)} * 16;
  std::vector<uint8_t> other_before(hostlink::door_data::kDataSegmentSize);
  memory.read_bytes(other_segment, other_before.data(), other_before.size());
  bool link_open = true;
  while (size >= platform::kRequestFrameSize && link_open) {
    uint8_t vector = data[0] & 1 ? 0x62 : data[0] & 2 ? platform::kTableWriteVector : data[0] >> 2;
    const bool posted = data[1] & 1;
    platform::Registers registers = platform::decode_registers(data + 2);
    size_t carried = std::min<size_t>(data[1] >> 1, size - platform::kRequestFrameSize);
    data += platform::kRequestFrameSize;
    size -= platform::kRequestFrameSize;
    try {
      if (posted) {
        host::MessageBytes message(data, data + carried);
        data += carried;
        size -= carried;
        core.posted_text(slot, vector, registers, std::move(message));
      } else if (core.service(slot, vector, registers) == host::Outcome::kDeferred) {
        // The caller types, the clock ticks: deferred answers arrive.
        core.deliver_line(0, "x");
        core.tick();
      }
    } catch (const host::ProtocolError&) {
      link_open = false;
    }
  }
  std::vector<uint8_t> other_after(other_before.size());
  memory.read_bytes(other_segment, other_after.data(), other_after.size());
  if (other_after != other_before) __builtin_trap();
  core.stop_node(0);
  core.close_program(slot);
  core.close_program(other);
  // The core still serves a fresh door.
  core.configure_node(0, {.name = "Next"});
  int next = core.open_program(0, "next");
  platform::Registers presence;
  presence.set_ah(0x80);
  core.service(next, 0x21, presence);
  if (presence.ax != 0x1956) __builtin_trap();
  return 0;
}
