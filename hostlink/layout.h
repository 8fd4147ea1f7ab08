// The host's side of the contract, as a door sees it: channel numbers,
// message types, the layouts of the start message and of the host's node,
// user and program tables. The host (host/core) builds the same bytes from
// these constants.
//
// All numbers are little-endian; a far address is stored offset first.
#ifndef TALVO_HOSTLINK_LAYOUT_H_
#define TALVO_HOSTLINK_LAYOUT_H_

#include <cstdint>

namespace hostlink {

// Interrupt 62h services, selected by AH.
enum Service : uint8_t {
  kServiceYield = 1,
  kService2 = 2,
  kService3 = 3,
  kService4 = 4,
  kService5 = 5,
  kService6 = 6,
  kService7 = 7,
  kService8 = 8,
  kService9 = 9,
  kServiceMessageWaiting = 10,
  kServicePutMessage = 11,
  kServiceGetMessage = 12,
  kServiceBeginStart = 13,
  kServiceEndStart = 14,
  kServiceStartProgram = 15,
  kService16 = 16,
  kServiceOwnProgramIndex = 17,
  kServiceProgramTable = 18,
  kServicePollStart = 19,
  kService20 = 20,
  kService21 = 21,
  kService22 = 22,
  kService23 = 23,
  kService24 = 24,
};

constexpr uint16_t kPutBusy = 0xFFFF;  // -1
constexpr uint16_t kGetBusy = 0xFFFE;  // -2

// Channels.
constexpr uint16_t kHostChannel = 0;
constexpr uint16_t kStartChannel = 1;

// Message types, host to door.
constexpr uint16_t kInputLine = 1;
constexpr uint16_t kReplyValue = 5;
constexpr uint16_t kReplyKey = 6;
constexpr uint16_t kStart = 7;
constexpr uint16_t kStop = 8;
constexpr uint16_t kReplyQueryText = 9;
constexpr uint16_t kReplyBriefText = 11;
// Message types, door to host.
constexpr uint16_t kText = 1;
constexpr uint16_t kRequestValue = 9;
constexpr uint16_t kRequestKey = 12;
constexpr uint16_t kRequestQueryText = 15;
constexpr uint16_t kStatusText = 18;
constexpr uint16_t kRequestBriefText = 25;
constexpr uint16_t kRecordRequest = 28;
constexpr uint16_t kLongText = 33;

// Control messages (type word and a value in the node word), door to host.
constexpr uint16_t kControl5 = 5;
constexpr uint16_t kControl7 = 7;
constexpr uint16_t kControl8 = 8;
constexpr uint16_t kControl13 = 13;
constexpr uint16_t kControl14 = 14;
constexpr uint16_t kControl19 = 19;
constexpr uint16_t kControl20 = 20;
constexpr uint16_t kControl22 = 22;
constexpr uint16_t kControlSize = 4;
// Node messages, door to host, 18 bytes.
constexpr uint16_t kNodeMessage29 = 29;
constexpr uint16_t kNodeRequest30 = 30;
constexpr uint16_t kNodeMessage31 = 31;
constexpr uint16_t kNodeMessage32 = 32;
constexpr uint16_t kNodeFlagSet = 35;
constexpr uint16_t kNodeFlagClear = 36;
namespace node_message {
constexpr uint16_t kSize = 18;
constexpr uint16_t kType = 0;
constexpr uint16_t kFirst = 2;   // 29: first value; 31, 32, 35, 36: node_number
constexpr uint16_t kSecond = 4;  // 29, 30: second value; 31, 32: the value
constexpr uint16_t kRequestFirst = 6;          // 30 only
constexpr uint16_t kRequestProgramIndex = 8;   // 30 only
constexpr uint16_t kRequestAddress = 10;       // 30 only
constexpr uint16_t kRequestCompletion = 14;    // 30 only
}  // namespace node_message

// An input request on the request channel: the type word alone.
constexpr uint16_t kInputRequestSize = 2;
// The most bytes of a key reply, and of a text reply, that a door takes.
constexpr uint16_t kKeyReplySize = 6;
constexpr uint16_t kTextReplySize = 200;
// Key replies carry 4000h + the key's byte; 0 means no key.
constexpr uint16_t kKeyBase = 0x4000;
// Value replies carry the caller's minutes left; kUnlimitedTime for none.
constexpr uint16_t kUnlimitedTime = 0x7FFF;

// LongTextMessage, type 33, 142 bytes.
namespace long_text {
constexpr uint16_t kSize = 142;
constexpr uint16_t kType = 0;
constexpr uint16_t kText = 2;        // far address
constexpr uint16_t kCompletion = 6;  // far address of a 16-bit word
constexpr uint16_t kNodes = 10;      // 65 words, ended by kEndOfList
constexpr uint16_t kMostNodes = 64;
constexpr uint16_t kProgramIndex = 140;
constexpr uint16_t kEndOfList = 255;
}  // namespace long_text

// RecordRequestBlock, 20 bytes, in the door's memory.
namespace record_block {
constexpr uint16_t kSize = 20;
constexpr uint16_t kOperation = 0;
constexpr uint16_t kMode = 2;
constexpr uint16_t kRecordBuffer = 4;  // far address
constexpr uint16_t kSizeWord = 8;      // far address of a 16-bit word
constexpr uint16_t kKeyBlock = 12;     // far address
constexpr uint16_t kValue = 16;
constexpr uint16_t kResult = 18;
// Operation 5 reads a user record; mode 5 finds it by name regardless of
// case, mode 0 reads the record whose name is exactly the key's.
constexpr uint16_t kUserRecord = 5;
constexpr uint16_t kFindByName = 5;
constexpr uint16_t kReadByKey = 0;
constexpr uint16_t kFound = 1;
constexpr uint16_t kNotFound = 0;
constexpr uint16_t kNotServed = 0xFFFF;
}  // namespace record_block
// RecordRequest, type 28, 12 bytes.
namespace record_request {
constexpr uint16_t kSize = 12;
constexpr uint16_t kType = 0;
constexpr uint16_t kBlock = 2;  // far address
constexpr uint16_t kProgramIndex = 6;
constexpr uint16_t kCompletion = 8;  // far address
}  // namespace record_request
// The key block of a user-record request, 38 bytes: the name at offset 6.
namespace key_block {
constexpr uint16_t kSize = 38;
constexpr uint16_t kName = 6;
constexpr uint16_t kNameSize = 32;  // with its NUL
}  // namespace key_block

// HostMessage: type, node, payload.
constexpr uint16_t kMessageBufferSize = 1400;
// The type word alone: the least that a message can say (a stop).
constexpr uint16_t kMessageTypeSize = 2;
constexpr uint16_t kMessageHeaderSize = 4;
constexpr uint16_t kLargestHostMessage = 1204;

// StartMessage, 22 bytes.
namespace start_message {
constexpr uint16_t kSize = 22;
constexpr uint16_t kType = 0;
constexpr uint16_t kNode = 2;
constexpr uint16_t kInputChannel = 4;
constexpr uint16_t kRequestChannel = 6;
constexpr uint16_t kUserTable = 8;
constexpr uint16_t kNodeTable = 12;
constexpr uint16_t kNodeCount = 16;
constexpr uint16_t kAuxAddress = 18;
}  // namespace start_message

// NodeEntry, 100 bytes per node.
namespace node_entry {
constexpr uint16_t kSize = 100;
constexpr uint16_t kInUse = 0;
constexpr uint16_t kAnsi = 18;
constexpr uint16_t kActivity = 26;
constexpr uint16_t kActivityLength = 9;  // characters, NUL not counted
}  // namespace node_entry

// UserEntry, 620 bytes per node.
namespace user_entry {
constexpr uint16_t kSize = 620;
constexpr uint16_t kName = 0;
constexpr uint16_t kNameLength = 31;  // characters, NUL not counted
constexpr uint16_t kScreenWidth = 186;
constexpr uint16_t kFlags = 502;
constexpr uint8_t kSysopFlag = 0x20;
}  // namespace user_entry

// ProgramEntry, 88 bytes, kProgramSlots entries.
namespace program_entry {
constexpr uint16_t kSize = 88;
constexpr uint16_t kStatus = 16;
constexpr uint16_t kName = 44;
constexpr uint16_t kNameLength = 43;  // the field runs to the entry's end
constexpr uint16_t kFree = 0xFFFF;    // status -1
}  // namespace program_entry
constexpr int kProgramSlots = 64;

}  // namespace hostlink

#endif  // TALVO_HOSTLINK_LAYOUT_H_
