// Attaching to the host, sending and receiving messages, text output and
// line input.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "hostlink/door_data.h"
#include "hostlink/hostlink.h"

namespace hostlink {

// Attaches the door to the host and carries its messages both ways. host_attach comes first: it
// fills context_ from the start message, and the later methods take the node number, the channels
// and the table addresses from there. Output is formatted in full, then cut into messages by
// send_text; input is received, sorted by type and copied out by copy_line. Both directions use
// the same message buffer in the door's memory, so a received message must be read before the next
// send. A stop seen while attaching or reading a line ends the door by an exception.
HostLink::HostLink(platform::Machine& machine) : machine_(machine) {}

FarAddress HostLink::message_buffer() const { return door_address(door_data::kMessageBuffer); }

// Throws instead of returning, so a wait deep inside other calls unwinds to whoever catches
// DoorEnd.
void HostLink::end_door() { throw DoorEnd{0}; }

uint16_t HostLink::host_attach() {
  if (host_present() == 0) {
    machine_.console() << kHostAbsentText << "\n" << std::flush;
    end_door();
  }
  platform::Memory& mem = memory();
  FarAddress cell = door_address(door_data::kProgramTableCell);
  // The cell serves two calls in turn: the index comes back as the return value, and the table's
  // address is read from the cell after the second call.
  context_.program_index = host_own_program_index(cell);
  host_program_table(cell);
  context_.program_table = mem.read_far(cell);

  FarAddress start = door_address(door_data::kStartMessage);
  // Clearing the type word keeps an old start message in this area from ending the loop below
  // before a new one arrives.
  mem.write16(start.plus(start_message::kType), 0);
  const int64_t deadline = machine_.clock().monotonic_ms() + kAttachWaitMs;
  for (;;) {
    if (machine_.clock().monotonic_ms() > deadline) end_door();
    // Receiving only when something is waiting lets the loop return to its deadline check.
    if (host_message_waiting(kStartChannel) != 0) {
      host_receive(kStartChannel, start, start_message::kSize);
      if (mem.read16(start.plus(start_message::kType)) == kStop) end_door();
    }
    host_yield();
    if (mem.read16(start.plus(start_message::kType)) == kStart) break;
  }

  // The raw bytes are kept as well as the decoded fields, because start_door passes them on
  // unchanged to a child door.
  mem.read_bytes(start.linear(), context_.start_message, start_message::kSize);
  const uint8_t* m = context_.start_message;
  context_.node_number = platform::load16(m + start_message::kNode);
  context_.input_channel = platform::load16(m + start_message::kInputChannel);
  context_.request_channel = platform::load16(m + start_message::kRequestChannel);
  context_.user_table = FarAddress::unpack(platform::load32(m + start_message::kUserTable));
  context_.node_table = FarAddress::unpack(platform::load32(m + start_message::kNodeTable));
  context_.node_count = platform::load16(m + start_message::kNodeCount);
  context_.aux_address = FarAddress::unpack(platform::load32(m + start_message::kAuxAddress));
  // Node numbers count from 0 in both tables: node 3 has its user entry 1860 bytes in and its node
  // entry 300 bytes in.
  context_.caller = context_.user_table.plus(uint32_t{context_.node_number} * user_entry::kSize);
  context_.node_entry = context_.node_table.plus(uint32_t{context_.node_number} * node_entry::kSize);
  return context_.node_number;
}

uint16_t HostLink::host_send(uint16_t channel, FarAddress message, uint16_t length) {
  uint16_t answer;
  // Only the busy answer is retried, with a pause and no limit on the tries; another answer goes
  // back to the caller.
  while ((answer = host_put_message(channel, message, length)) == kPutBusy) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kBusyRetryMs));
  }
  return answer;
}

uint16_t HostLink::host_receive(uint16_t channel, FarAddress buffer, uint16_t most_bytes) {
  uint16_t answer;
  while ((answer = host_get_message(channel, buffer, most_bytes)) == kGetBusy) {
  }
  return answer;
}

void HostLink::send_text(uint16_t channel, uint16_t type, uint16_t node, const char* text, size_t length) {
  platform::Memory& mem = memory();
  FarAddress buffer = message_buffer();
  // The body runs at least once, so an empty text still sends one message of 5 bytes: the header
  // and the NUL. Each piece gets its own header and NUL, and the length counts both.
  do {
    size_t piece = std::min(length, kLargestTextPiece);
    mem.write16(buffer, type);
    mem.write16(buffer.plus(2), node);
    mem.write_bytes(buffer.plus(kMessageHeaderSize).linear(), text, piece);
    mem.write8(buffer.plus(kMessageHeaderSize + static_cast<uint32_t>(piece)), 0);
    host_send(channel, buffer, static_cast<uint16_t>(kMessageHeaderSize + piece + 1));
    text += piece;
    length -= piece;
  } while (length > 0);
}

std::string HostLink::format_text(const char* format, va_list arguments) {
  char small[kMessageBufferSize];
  va_list copy;
  // The first pass uses up the copy, which leaves the caller's list intact for a second pass.
  va_copy(copy, arguments);
  int length = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (length < 0) return {};
  // The length leaves out the NUL, so 1399 characters still fit the small buffer and 1400 need the
  // large one.
  if (static_cast<size_t>(length) < sizeof small) return std::string(small, static_cast<size_t>(length));
  std::vector<char> large(static_cast<size_t>(length) + 1);
  std::vsnprintf(large.data(), large.size(), format, arguments);
  return std::string(large.data(), static_cast<size_t>(length));
}

int HostLink::host_vprintf(const char* format, va_list arguments) {
  std::string text = format_text(format, arguments);
  send_text(kHostChannel, kText, context_.node_number, text.data(), text.size());
  return static_cast<int>(text.size());
}

int HostLink::host_printf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int length = host_vprintf(format, arguments);
  va_end(arguments);
  return length;
}

uint16_t HostLink::host_read_line(char* buffer, uint16_t max) {
  platform::Memory& mem = memory();
  FarAddress message = message_buffer();
  for (;;) {
    uint16_t received = host_receive(context_.input_channel, message, kLargestHostMessage);
    if (received < kMessageTypeSize) continue;  // no type word: nothing to act on
    uint16_t type = mem.read16(message);
    if (type == kStop) end_door();  // the type word alone is a stop
    // Other types are dropped, and the length check keeps the subtraction in copy_line from going
    // below zero.
    if (type != kInputLine || received < kMessageHeaderSize) continue;
    return copy_line(received, buffer, max);
  }
}

uint16_t HostLink::copy_line(uint16_t received, char* buffer, uint16_t max) {
  // The text ends at its NUL or at the end of what was received.
  std::string text = memory().read_text(message_buffer().plus(kMessageHeaderSize), received - kMessageHeaderSize);
  // The buffer needs room for max + 1 bytes. With 9 bytes received and max 3, the text has up to 5
  // characters, 3 are copied and the NUL goes to buffer[3].
  size_t length = std::min<size_t>(text.size(), max);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return static_cast<uint16_t>(length);
}

bool HostLink::ansi() const {
  // The word is taken as signed, so FFFFh counts as -1 and gives false.
  return static_cast<int16_t>(machine_.memory().read16(context_.node_entry.plus(node_entry::kAnsi))) > 0;
}

std::string HostLink::caller_name() const {
  return machine_.memory().read_text(context_.caller.plus(user_entry::kName), user_entry::kNameLength);
}

uint16_t HostLink::screen_width() const {
  return machine_.memory().read16(context_.caller.plus(user_entry::kScreenWidth));
}

uint8_t HostLink::caller_flags() const {
  return machine_.memory().read8(context_.caller.plus(user_entry::kFlags));
}

}  // namespace hostlink
