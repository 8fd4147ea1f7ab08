// The wire between a host process and a door process.
//
// The host starts each door with two inherited descriptors, named in the
// environment: an AF_UNIX SOCK_SEQPACKET socket and a memfd of kMemorySize
// bytes holding the emulated address space, mapped shared by the host and
// every door. A third variable names the door's data segment: the part of
// the space where the door keeps what the host reads and writes by far
// address.
//
// One interrupt is one request frame; the host answers with one reply frame,
// possibly later (a receive on an empty channel, a yield). Frames are
// little-endian:
//   request: vector (1 byte), 0 (1 byte), AX BX CX DX SI DI DS ES (16 bytes)
//   reply:   AX BX CX DX SI DI DS ES (16 bytes)
#ifndef TALVO_PLATFORM_LINK_PROTOCOL_H_
#define TALVO_PLATFORM_LINK_PROTOCOL_H_

#include <cstddef>
#include <cstdint>

#include "platform/registers.h"

namespace platform {

constexpr const char* kLinkFdVariable = "VINDEL_LINK_FD";
constexpr const char* kMemoryFdVariable = "VINDEL_MEMORY_FD";
constexpr const char* kDataSegmentVariable = "VINDEL_DATA_SEGMENT";

constexpr size_t kRequestFrameSize = 18;
constexpr size_t kReplyFrameSize = 16;

void encode_registers(const Registers& registers, uint8_t* sixteen_bytes);
Registers decode_registers(const uint8_t* sixteen_bytes);

}  // namespace platform

#endif  // TALVO_PLATFORM_LINK_PROTOCOL_H_
