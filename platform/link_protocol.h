// The wire between a host process and a door process.
//
// The host starts each door with three inherited descriptors, named in the
// environment:
//   VINDEL_LINK_FD     an AF_UNIX SOCK_SEQPACKET socket, the link;
//   VINDEL_MEMORY_FD   a memfd of kTablesSize bytes: the host's tables
//                      (user, node and program tables, host block), which
//                      the door maps read-only at linear kTablesLinear;
//   VINDEL_SEGMENT_FD  a memfd holding the door's own data segment, which it
//                      maps read-write at the segment that
//   VINDEL_DATA_SEGMENT names (hexadecimal): the part of the space where the
//                      door keeps what the host reads and writes by far
//                      address.
// Both memfds are sealed against any change of size; the tables' memfd also
// against any new writable mapping, so a door can never write them. The rest
// of the door's space is zeros of its own: no door sees another program's
// data segment.
//
// One interrupt is one request frame; the host answers with one reply frame,
// possibly later (a receive on an empty channel, a yield). Frames are
// little-endian:
//   request: vector (1 byte), 0 (1 byte), AX BX CX DX SI DI DS ES (16 bytes)
//   reply:   AX BX CX DX SI DI DS ES (16 bytes)
//
// A host that sets VINDEL_POSTED_TEXTS=1 in the door's environment takes
// posted texts: a text put on the host's channel (interrupt 62h, AH = 11,
// DX = 0, a message of type 1) always answers AX = 0 with every other
// register as it was, so the door need not wait for that answer. Such a
// put may go as a posted frame: the request frame with 1 in its second
// byte, followed by the message's CX bytes (the door reuses its buffer at
// once, so the frame carries the copy). The host answers a posted frame with
// nothing, and reads every posted frame before it takes the end of the link
// or of the door's process. A door never posts anything else; a host that
// does not set the variable sees only plain frames.
//
// A door's own writes into the tables (the name in its program-table entry,
// its node's activity text) go to the host as frames of kTableWriteVector:
// ES:BX the far address, CX the count (1 to kTableWriteBytes), the bytes in
// AX, DX, SI, DI (little-endian, in that order). The host makes the write and
// answers, or ends the link of a door that writes anywhere else.
#ifndef TALVO_PLATFORM_LINK_PROTOCOL_H_
#define TALVO_PLATFORM_LINK_PROTOCOL_H_

#include <cstddef>
#include <cstdint>

#include "platform/registers.h"

namespace platform {

constexpr const char* kLinkFdVariable = "VINDEL_LINK_FD";
constexpr const char* kMemoryFdVariable = "VINDEL_MEMORY_FD";
constexpr const char* kDataSegmentVariable = "VINDEL_DATA_SEGMENT";
constexpr const char* kSegmentFdVariable = "VINDEL_SEGMENT_FD";

// Where the tables' memfd lies in the space, and its size (whole pages).
constexpr uint32_t kTablesLinear = 0x10000;
constexpr uint32_t kTablesSize = 0x15000;

constexpr uint8_t kTableWriteVector = 0xF7;
constexpr uint16_t kTableWriteBytes = 8;

constexpr const char* kPostedTextsVariable = "VINDEL_POSTED_TEXTS";

// The second byte of a request frame.
constexpr uint8_t kPlainFrame = 0;
constexpr uint8_t kPostedTextFrame = 1;

// What a posted frame may carry: a put (AH) on the host's channel (DX) of a
// text message (its first word), CX bytes from kLeastPostedBytes (the
// message's header) to kMostPostedBytes.
constexpr uint8_t kPostedService = 11;
constexpr uint16_t kPostedChannel = 0;
constexpr uint16_t kPostedMessageType = 1;
constexpr uint16_t kLeastPostedBytes = 4;
constexpr uint16_t kMostPostedBytes = 1400;

constexpr size_t kRequestFrameSize = 18;
constexpr size_t kReplyFrameSize = 16;

void encode_registers(const Registers& registers, uint8_t* sixteen_bytes);
Registers decode_registers(const uint8_t* sixteen_bytes);

}  // namespace platform

#endif  // TALVO_PLATFORM_LINK_PROTOCOL_H_
