// Where a door keeps its far data: fixed offsets in its own data segment,
// which the host hands it at start (platform/link_protocol.h). The host reads
// and writes these places by far address; the door keeps nothing else there.
//
// A data segment is kDataSegmentSize bytes (8 KiB). The long-text area is the
// largest piece: a text longer than it is sent as several long texts in turn.
#ifndef TALVO_HOSTLINK_DOOR_DATA_H_
#define TALVO_HOSTLINK_DOOR_DATA_H_

#include <cstdint>

namespace hostlink::door_data {

constexpr uint32_t kDataSegmentSize = 0x2000;

constexpr uint16_t kMessageBuffer = 0x0000;      // 1400 bytes
constexpr uint16_t kStartMessage = 0x0580;       // 22 bytes
constexpr uint16_t kProgramTableCell = 0x05A0;   // 4 bytes
constexpr uint16_t kCompletionWord = 0x05A4;     // 2 bytes
constexpr uint16_t kRecordRequestBlock = 0x05A8; // 20 bytes
constexpr uint16_t kRecordRequest = 0x05C0;      // 12 bytes
constexpr uint16_t kKeyBlock = 0x05D0;           // 38 bytes
constexpr uint16_t kSizeWord = 0x05F8;           // 2 bytes
constexpr uint16_t kLongTextMessage = 0x0600;    // 142 bytes
constexpr uint16_t kNodeList = 0x0690;           // 65 words
constexpr uint16_t kCommandLine = 0x0720;        // 128 bytes
constexpr uint16_t kCommandLineSize = 128;
constexpr uint16_t kRecordBuffer = 0x0800;       // 620 bytes
constexpr uint16_t kLongText = 0x0A80;           // to the segment's end
constexpr uint16_t kLongTextSize = kDataSegmentSize - kLongText;

}  // namespace hostlink::door_data

#endif  // TALVO_HOSTLINK_DOOR_DATA_H_
