// Where the host keeps things in the emulated address space.
//
//   linear 10000h  user table     (64 UserEntry of 620 bytes)
//   linear 20000h  node table     (64 NodeEntry of 100 bytes)
//   linear 22000h  program table  (64 ProgramEntry of 88 bytes)
//   linear 24000h  host block     (the start message's further far address:
//                                  the host's name, NUL-terminated)
//   linear 30000h  data segments  (one of 8 KiB per program slot, 64 in all)
//
// The tables and the host block lie in the tables' window of the space
// (platform/link_protocol.h: kTablesLinear, kTablesSize), which doors map
// read-only; each data segment is whole pages of its own, which only its
// program maps (host/doors/shared_memory.h).
#ifndef TALVO_HOST_CORE_MEMORY_MAP_H_
#define TALVO_HOST_CORE_MEMORY_MAP_H_

#include <cstdint>

#include "hostlink/door_data.h"
#include "hostlink/layout.h"
#include "platform/link_protocol.h"
#include "platform/memory.h"

namespace host {

constexpr int kMaxNodes = 64;
constexpr uint16_t kUserTableSegment = 0x1000;
constexpr uint16_t kNodeTableSegment = 0x2000;
constexpr uint16_t kProgramTableSegment = 0x2200;
constexpr uint16_t kHostBlockSegment = 0x2400;
constexpr uint16_t kFirstDataSegment = 0x3000;
constexpr uint16_t kDataSegmentParagraphs = hostlink::door_data::kDataSegmentSize / 16;

constexpr platform::FarAddress user_entry_address(int node) {
  return platform::FarAddress{static_cast<uint16_t>(node * hostlink::user_entry::kSize), kUserTableSegment};
}
constexpr platform::FarAddress node_entry_address(int node) {
  return platform::FarAddress{static_cast<uint16_t>(node * hostlink::node_entry::kSize), kNodeTableSegment};
}
constexpr platform::FarAddress program_entry_address(int slot) {
  return platform::FarAddress{static_cast<uint16_t>(slot * hostlink::program_entry::kSize),
                              kProgramTableSegment};
}
constexpr uint16_t data_segment_of(int slot) {
  return static_cast<uint16_t>(kFirstDataSegment + slot * kDataSegmentParagraphs);
}

static_assert(kMaxNodes * hostlink::user_entry::kSize <= 0x10000);
static_assert(uint32_t{kUserTableSegment} * 16 >= platform::kTablesLinear);
static_assert(uint32_t{kHostBlockSegment} * 16 + 0x1000 <= platform::kTablesLinear + platform::kTablesSize);
static_assert(uint32_t{kFirstDataSegment} * 16 >= platform::kTablesLinear + platform::kTablesSize);
static_assert(hostlink::door_data::kDataSegmentSize % 0x1000 == 0);
static_assert(uint32_t{kFirstDataSegment} * 16 + hostlink::kProgramSlots * hostlink::door_data::kDataSegmentSize <=
              platform::kMemorySize);

}  // namespace host

#endif  // TALVO_HOST_CORE_MEMORY_MAP_H_
