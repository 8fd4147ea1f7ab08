// Further terminal services: text for other nodes and channels, long texts
// read by the host from the door's memory, status texts, key and value
// requests, timed line input and timed text queries.
//
// Limits: a text message carries at most kLargestTextPiece bytes of text; a
// longer text for a terminal is sent in several messages in turn, a longer
// status text is cut. A long text for host_put_text goes through the door's
// long-text area (door_data.h); a text longer than the area is sent as
// several long texts in turn, each awaited before the next.
#include <algorithm>
#include <cstring>
#include <string>

#include "hostlink/door_data.h"
#include "hostlink/hostlink.h"

namespace hostlink {

namespace {
// The whole text, or what of it fits one status message.
size_t status_length(size_t length) { return std::min(length, kLargestTextPiece); }
}  // namespace

// Writes to the given node instead of the door's own, and returns the length of the formatted text
// over all its pieces.
int HostLink::host_printf_to(uint16_t node, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = format_text(format, arguments);
  va_end(arguments);
  send_text(kHostChannel, kText, node, text.data(), text.size());
  return static_cast<int>(text.size());
}

int HostLink::host_put_line(const char* text) {
  // The carriage return is part of the text and of the result: "Hi" returns 3.
  std::string line = std::string(text) + "\r";
  send_text(kHostChannel, kText, context_.node_number, line.data(), line.size());
  return static_cast<int>(line.size());
}

int HostLink::host_put_text(const char* text) { return host_put_text_to(context_.node_number, text); }

int HostLink::host_put_text_to(uint16_t node, const char* text) {
  const size_t length = std::strlen(text);
  // Short texts travel inside messages; longer ones are left in the door's memory, where the host
  // reads them.
  if (length <= kLargestPlainText) {
    send_text(kHostChannel, kText, node, text, length);
    return static_cast<int>(length);
  }
  platform::Memory& mem = memory();
  FarAddress list = door_address(door_data::kNodeList);
  mem.write16(list, node);
  // The list names a single node, so the end mark follows at once.
  mem.write16(list.plus(2), long_text::kEndOfList);
  FarAddress area = door_address(door_data::kLongText);
  // One byte of the area is kept for the NUL. An area of 1001 bytes would take 2500 characters as
  // pieces of 1000, 1000 and 500.
  const size_t piece_room = door_data::kLongTextSize - 1;
  for (size_t done = 0; done < length;) {
    size_t piece = std::min(length - done, piece_room);
    mem.write_bytes(area.linear(), text + done, piece);
    mem.write8(area.plus(static_cast<uint32_t>(piece)), 0);
    // This returns only when the host has finished with the area; the next turn of the loop
    // overwrites it.
    host_put_long_text(area, list);
    done += piece;
  }
  return static_cast<int>(length);
}

void HostLink::host_put_long_text(FarAddress text, FarAddress node_list) {
  platform::Memory& mem = memory();
  FarAddress message = door_address(door_data::kLongTextMessage);
  // At most 64 nodes are taken, so the end mark always has a place: after 64 nodes it lands at 10
  // + 128 = 138, just before the program index at 140.
  const uint16_t most = std::min<uint16_t>(context_.node_count, long_text::kMostNodes);
  uint16_t copied = 0;
  for (; copied < most; ++copied) {
    uint16_t node = mem.read16(node_list.plus(2u * copied));
    // A list of 3, 7, 255 puts 3 at offset 10 and 7 at 12; the mark is then written at 14, after
    // the loop.
    if (node == long_text::kEndOfList) break;
    mem.write16(message.plus(long_text::kNodes + 2u * copied), node);
  }
  mem.write16(message.plus(long_text::kNodes + 2u * copied), long_text::kEndOfList);
  mem.write16(message.plus(long_text::kType), kLongText);
  mem.write_far(message.plus(long_text::kText), text);
  // The completion word must be zero before the host can see the message, or the wait below could
  // end on an earlier request's answer.
  mem.write_far(message.plus(long_text::kCompletion), reset_completion());
  mem.write16(message.plus(long_text::kProgramIndex), context_.program_index);
  host_send(kHostChannel, message, long_text::kSize);
  await_completion();
}

int HostLink::host_put_text_on(const char* text, uint16_t channel) {
  const size_t length = std::strlen(text);
  send_text(channel, kText, context_.node_number, text, length);
  return static_cast<int>(length);
}

int HostLink::host_status(const char* text) {
  const size_t length = status_length(std::strlen(text));
  send_text(kHostChannel, kStatusText, context_.node_number, text, length);
  // The yield gives the host a turn to show the text at once; host_status_printf sends without it.
  host_yield();
  return static_cast<int>(length);
}

void HostLink::host_status_printf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = format_text(format, arguments);
  va_end(arguments);
  // A text too long for one status message is cut here, and the caller is not told.
  send_text(kHostChannel, kStatusText, context_.node_number, text.data(), status_length(text.size()));
}

// Sends a bare type word on the request channel and waits, without a time limit, for the reply
// type. The reply stays in the message buffer for the caller to read before anything else is sent.
// Messages of other types, input lines among them, are dropped on the way; a stop ends the door.
void HostLink::request_reply(uint16_t request_type, uint16_t reply_type, uint16_t most_bytes) {
  platform::Memory& mem = memory();
  FarAddress message = message_buffer();
  mem.write16(message, request_type);
  host_send(context_.request_channel, message, kInputRequestSize);
  for (;;) {
    uint16_t received = host_receive(context_.input_channel, message, most_bytes);
    if (received < 2) continue;  // no type word
    uint16_t type = mem.read16(message);
    if (type == kStop) end_door();
    if (type == reply_type) return;
  }
}

uint16_t HostLink::host_poll_key() {
  request_reply(kRequestKey, kReplyKey, kKeyReplySize);
  // The value follows the type word; 0 means that no key was there.
  return memory().read16(message_buffer().plus(2));
}

uint16_t HostLink::host_wait_key() {
  for (;;) {
    uint16_t value = host_poll_key();
    // The key A, 41h, arrives as 4041h and passes. The comparison is signed, so 0 and values from
    // 8000h up make the loop ask again.
    if (static_cast<int16_t>(value) >= static_cast<int16_t>(kKeyBase)) return value;
    host_yield();
  }
}

uint16_t HostLink::host_request_value() {
  request_reply(kRequestValue, kReplyValue, kLargestHostMessage);
  return memory().read16(message_buffer().plus(2));
}

int HostLink::host_read_line_timed(char* buffer, uint16_t max, int16_t seconds) {
  // Returns -1 when no line came in time, which differs from 0, an empty line.
  if (seconds <= 0) return -1;
  platform::Memory& mem = memory();
  FarAddress message = message_buffer();
  const int64_t deadline = machine_.clock().monotonic_ms() + int64_t{seconds} * 1000;
  while (machine_.clock().monotonic_ms() < deadline) {
    // Looking first keeps the loop from entering a receive with nothing there, so the deadline is
    // checked on each turn.
    if (host_message_waiting(context_.input_channel) != 0) {
      uint16_t received = host_receive(context_.input_channel, message, kLargestHostMessage);
      // A message too short for a type word counts as type 0, which matches neither test below.
      uint16_t type = received >= 2 ? mem.read16(message) : 0;
      if (type == kStop) end_door();
      if (type == kInputLine && received >= kMessageHeaderSize) return copy_line(received, buffer, max);
    }
    host_yield();
  }
  return -1;
}

// Asks for a text and waits a limited time for it. The buffer needs 197 bytes: a reply of 200 less
// the 4-byte header leaves up to 196 characters, and the NUL follows. A result of 0 can mean an
// empty answer or none in time.
uint16_t HostLink::query_text(uint16_t request_type, uint16_t reply_type, int64_t wait_ms, char* buffer) {
  platform::Memory& mem = memory();
  FarAddress message = message_buffer();
  mem.write16(message, request_type);
  host_send(context_.request_channel, message, kInputRequestSize);
  const int64_t deadline = machine_.clock().monotonic_ms() + wait_ms;
  uint16_t received = 0;
  for (;;) {
    if (host_message_waiting(context_.input_channel) != 0) {
      // Waiting messages are taken before the clock is looked at, so a reply already there counts
      // even after the deadline.
      received = host_receive(context_.input_channel, message, kTextReplySize);
      uint16_t type = received >= 2 ? mem.read16(message) : 0;
      if (type == kStop) end_door();
      if (type == reply_type) break;
    } else if (machine_.clock().monotonic_ms() >= deadline) {
      received = 0;  // as if the host had answered with the empty text
      break;
    } else {
      host_yield();
    }
  }
  std::string text;
  // A reply of 4 bytes or fewer has no text, and the subtraction is made only when something is
  // left.
  if (received > kMessageHeaderSize) {
    text = mem.read_text(message.plus(kMessageHeaderSize), received - kMessageHeaderSize);
  }
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return static_cast<uint16_t>(text.size());
}

uint16_t HostLink::host_query_text(char* buffer) {
  return query_text(kRequestQueryText, kReplyQueryText, 10000, buffer);
}

uint16_t HostLink::host_query_text_brief(char* buffer) {
  return query_text(kRequestBriefText, kReplyBriefText, 5000, buffer);
}

// Clears the one completion word that these requests share and returns its address for the
// message. It goes before the send, await_completion after it, and a second request must not start
// in between.
FarAddress HostLink::reset_completion() {
  FarAddress word = door_address(door_data::kCompletionWord);
  memory().write16(word, 0);
  return word;
}

void HostLink::await_completion() {
  // The host ends the wait by writing a nonzero word; there is no time limit.
  FarAddress word = door_address(door_data::kCompletionWord);
  while (memory().read16(word) == 0) host_yield();
}

}  // namespace hostlink
