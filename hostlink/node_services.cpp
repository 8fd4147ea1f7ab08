// Node and door services: the program table, control and node messages,
// user-record requests, the start of a child door, and node references in
// typed text.
//
// The command line of a child start is copied into the door's command-line
// area (door_data.h) for the host to read; the record request, its block and
// the completion word have places of their own there too.
#include <cstdio>
#include <cstring>
#include <string>

#include "hostlink/door_data.h"
#include "hostlink/hostlink.h"

namespace hostlink {

namespace {

// The command line's first word: up to the first NUL or blank, at most the
// 9 characters of an activity text.
std::string short_name(const char* command_line) {
  std::string name;
  // "CHESSMASTER /N" gives "CHESSMAST", cut at 9 characters; a command line that begins with a
  // blank gives an empty name.
  for (const char* c = command_line; *c != '\0' && *c != ' ' && name.size() < node_entry::kActivityLength; ++c) {
    name.push_back(*c);
  }
  return name;
}

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Only the letters a to z are changed; accented letters compare as they are.
char folded(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

const char* past_white(const char* c) {
  while (is_white(*c)) ++c;
  // A NUL is not white, so the scan stops at the end of the text.
  return c;
}

// True when `text` begins with `name`, regardless of case, and the name is
// not followed by a letter or digit.
bool names_at_start(const char* text, const std::string& name) {
  for (size_t i = 0; i < name.size(); ++i) {
    // The NUL test stops the comparison at the end of a text shorter than the name.
    if (text[i] == '\0' || folded(text[i]) != folded(name[i])) return false;
  }
  // All the name's characters matched, so this index is at most that of the text's NUL. The name
  // "Ann" matches "ann hi" and "ANN, hi" but not "Anna".
  char next = text[name.size()];
  return !is_letter(next) && !is_digit(next);
}

}  // namespace

int HostLink::program_running(const char* name) {
  platform::Memory& mem = memory();
  for (int i = 0; i < kProgramSlots; ++i) {
    FarAddress entry = context_.program_table.plus(uint32_t(i) * program_entry::kSize);
    // A free slot is passed over whatever its name field still holds.
    if (mem.read16(entry.plus(program_entry::kStatus)) == program_entry::kFree) continue;
    // The whole name must match, with case. The 44 bytes read are the full field, from offset 44
    // to the entry's end.
    if (mem.read_text(entry.plus(program_entry::kName), program_entry::kNameLength + 1) == name) return 1;
  }
  return 0;
}

void HostLink::set_program_name(const char* name) {
  FarAddress entry = context_.program_table.plus(uint32_t{context_.program_index} * program_entry::kSize);
  std::string_view text(name);
  // A longer name is cut to 43 characters, one less than the field's 44 bytes, so that it cannot
  // run into the next entry.
  memory().write_text(entry.plus(program_entry::kName).linear(), text.substr(0, program_entry::kNameLength));
}

// Builds the 4-byte message in the shared message buffer and returns the host's answer to the
// send; no reply message is awaited.
uint16_t HostLink::send_control(uint16_t type, uint16_t value) {
  platform::Memory& mem = memory();
  FarAddress message = message_buffer();
  mem.write16(message, type);
  mem.write16(message.plus(2), value);
  return host_send(kHostChannel, message, kControlSize);
}

uint16_t HostLink::host_control_5(uint16_t value) { return send_control(kControl5, value); }
uint16_t HostLink::host_control_7(uint16_t value) { return send_control(kControl7, value); }
uint16_t HostLink::host_control_8(uint16_t value) { return send_control(kControl8, value); }
uint16_t HostLink::host_control_13(uint16_t value) { return send_control(kControl13, value); }
uint16_t HostLink::host_control_14(uint16_t value) { return send_control(kControl14, value); }
uint16_t HostLink::host_control_19(uint16_t value) { return send_control(kControl19, value); }
uint16_t HostLink::host_control_20(uint16_t value) { return send_control(kControl20, value); }
// The value is the door's own node number, so the caller has nothing to pass.
uint16_t HostLink::host_control_22() { return send_control(kControl22, context_.node_number); }

FarAddress HostLink::fill_node_message(uint16_t type, uint16_t first, uint16_t second) {
  platform::Memory& mem = memory();
  FarAddress message = message_buffer();
  // The buffer still holds the last message sent or received. Clearing all 18 bytes keeps its
  // remains out of the fields that a given type leaves unset.
  mem.fill(message.linear(), 0, node_message::kSize);
  mem.write16(message.plus(node_message::kType), type);
  mem.write16(message.plus(node_message::kFirst), first);
  mem.write16(message.plus(node_message::kSecond), second);
  return message;
}

uint16_t HostLink::send_node_message(uint16_t type, uint16_t first, uint16_t second) {
  return host_send(kHostChannel, fill_node_message(type, first, second), node_message::kSize);
}

uint16_t HostLink::host_node_message_29(uint16_t first, uint16_t second) {
  return send_node_message(kNodeMessage29, first, second);
}

// Unlike the other node messages, this one waits until the host sets the completion word. The
// address must therefore stay valid only until the return, unless the host's use of it lasts
// longer.
void HostLink::host_node_request_30(uint16_t first, uint16_t second, FarAddress address) {
  platform::Memory& mem = memory();
  // The word at offset 2 stays 0 for this type; the first value goes to offset 6 instead.
  FarAddress message = fill_node_message(kNodeRequest30, 0, second);
  mem.write16(message.plus(node_message::kRequestFirst), first);
  mem.write16(message.plus(node_message::kRequestProgramIndex), context_.program_index);
  mem.write_far(message.plus(node_message::kRequestAddress), address);
  // The word is reset before the send; a reset after it could wipe out a completion already given,
  // and the wait would not end.
  mem.write_far(message.plus(node_message::kRequestCompletion), reset_completion());
  host_send(kHostChannel, message, node_message::kSize);
  await_completion();
}

uint16_t HostLink::host_node_message_31(uint16_t value) {
  return send_node_message(kNodeMessage31, context_.node_number, value);
}
uint16_t HostLink::host_node_message_32(uint16_t value) {
  return send_node_message(kNodeMessage32, context_.node_number, value);
}
uint16_t HostLink::host_node_flag(uint16_t flag) {
  // Any nonzero flag selects type 35 and zero selects type 36; the second value is unused and sent
  // as 0.
  return send_node_message(flag != 0 ? kNodeFlagSet : kNodeFlagClear, context_.node_number, 0);
}

// Fills a block with the operation and a short request that points to it, then waits for
// completion. Both have fixed places in the door's memory, so only one record request can be under
// way at a time. The addresses passed in must stay valid until the return.
uint16_t HostLink::host_record_request(uint16_t operation, uint16_t mode, FarAddress record_buffer,
                                       FarAddress size_word, FarAddress key_block, uint16_t value) {
  platform::Memory& mem = memory();
  FarAddress block = door_address(door_data::kRecordRequestBlock);
  mem.write16(block.plus(record_block::kOperation), operation);
  mem.write16(block.plus(record_block::kMode), mode);
  mem.write_far(block.plus(record_block::kRecordBuffer), record_buffer);
  mem.write_far(block.plus(record_block::kSizeWord), size_word);
  mem.write_far(block.plus(record_block::kKeyBlock), key_block);
  mem.write16(block.plus(record_block::kValue), value);
  FarAddress request = door_address(door_data::kRecordRequest);
  mem.write16(request.plus(record_request::kType), kRecordRequest);
  mem.write_far(request.plus(record_request::kBlock), block);
  mem.write16(request.plus(record_request::kProgramIndex), context_.program_index);
  mem.write_far(request.plus(record_request::kCompletion), reset_completion());
  host_send(kHostChannel, request, record_request::kSize);
  await_completion();
  // The result is read only after the wait, when the host has reported that it is done.
  return mem.read16(block.plus(record_block::kResult));
}

// Looks the user up twice: first regardless of case, to learn the stored spelling, then by that
// exact name. Typing "ann" for a stored "Ann" makes the second key "Ann". The second answer is the
// one returned, and the record lands in record_buffer.
uint16_t HostLink::fetch_user_record(const char* name, FarAddress record_buffer) {
  platform::Memory& mem = memory();
  char name_buffer[key_block::kNameSize] = {};
  // At most 31 characters are copied, so the last byte keeps the zero it was initialised with.
  std::strncpy(name_buffer, name, key_block::kNameSize - 1);
  FarAddress key = door_address(door_data::kKeyBlock);
  FarAddress size_word = door_address(door_data::kSizeWord);
  auto fill_key = [&] {
    mem.write_bytes(key.plus(key_block::kName).linear(), name_buffer, key_block::kNameSize);
    mem.write16(size_word, user_entry::kSize);
  };
  fill_key();
  uint16_t found = host_record_request(record_block::kUserRecord, record_block::kFindByName, record_buffer, size_word,
                                       key, 0);
  if (found == record_block::kFound) {
    std::string stored = mem.read_text(record_buffer.plus(user_entry::kName), key_block::kNameSize - 1);
    // Clearing first leaves no tail of the old key behind the stored name; at most 31 characters
    // come back, which leaves room for the NUL.
    std::memset(name_buffer, 0, sizeof name_buffer);
    std::memcpy(name_buffer, stored.data(), stored.size());
  }
  // Key and size are written again, so the second request does not depend on what the first left
  // in them. When the first found nothing, the name is tried as typed.
  fill_key();
  return host_record_request(record_block::kUserRecord, record_block::kReadByKey, record_buffer, size_word, key, 0);
}

// Returns the child's program index, or a negative number when the start fails. It does not wait
// for the child to end; run_door does that.
int HostLink::start_door(const char* command_line, uint16_t value) {
  const size_t length = std::strlen(command_line);
  // The NUL needs a byte too, so a line exactly as long as the area is refused. This return comes
  // before host_begin_start, so no start is left open.
  if (length >= door_data::kCommandLineSize) return -1;
  platform::Memory& mem = memory();
  FarAddress line = door_address(door_data::kCommandLine);
  mem.write_bytes(line.linear(), command_line, length + 1);
  const std::string name = short_name(command_line);

  // The start channel must be empty before the new start message goes in, so the loop after this
  // call yields until no message is waiting there.
  host_begin_start();
  while (host_message_waiting(kStartChannel) != 0) host_yield();
  FarAddress start = door_address(door_data::kStartMessage);
  // The child gets this door's own start message, and with it the same node, channels and tables.
  mem.write_bytes(start.linear(), context_.start_message, start_message::kSize);
  host_send(kStartChannel, start, start_message::kSize);
  host_status(("Starting door : " + name).c_str());
  int result = -1;
  // The answer 1 only means that the start was taken up. The outcome comes from polling, where 0
  // means not yet known and a negative number means failure.
  if (host_start_program(line, value) == 1) {
    int16_t answer;
    while ((answer = host_poll_start()) == 0) host_yield();
    result = answer;
  }
  // After a failed start no child fetches the start message, so it is taken back here; left there,
  // it would hold up the next start in the loop above.
  if (result < 0) host_receive(kStartChannel, message_buffer(), 1);
  host_end_start();
  return result;
}

int HostLink::run_door(const char* command_line, uint16_t value) {
  // The activity text is set before the start, so that the child finds it
  // however soon it runs, and given back when the start fails.
  platform::Memory& mem = memory();
  FarAddress activity = context_.node_entry.plus(node_entry::kActivity);
  // Ten bytes: the 9 characters of the activity text and its NUL.
  uint8_t saved[node_entry::kActivityLength + 1];
  mem.read_bytes(activity.linear(), saved, sizeof saved);
  mem.write_text(activity.linear(), short_name(command_line));
  int child = start_door(command_line, value);
  if (child >= 0) wait_program_end(static_cast<uint16_t>(child));
  // The old text also comes back after a child that ran, once wait_program_end has seen its entry
  // become free.
  mem.write_bytes(activity.linear(), saved, sizeof saved);
  return child;
}

void HostLink::wait_program_end(uint16_t program_index) {
  if (program_index >= kProgramSlots) return;  // no such entry
  // The status word of entry 2 lies 2 * 88 + 16 = 192 bytes into the table; the loop yields until
  // it reads FFFFh.
  FarAddress status =
      context_.program_table.plus(uint32_t{program_index} * program_entry::kSize + program_entry::kStatus);
  while (memory().read16(status) != program_entry::kFree) host_yield();
}

// Reads a node number or the name of a user on a node in use, and returns the node or -1. A
// leading digit always means a number. Leading blanks are not skipped.
int HostLink::parse_node_reference(const char* text, const char** after) {
  if (is_digit(*text)) {
    // Digits beyond any node number make the number out of range, however
    // many of them follow: nothing wraps around.
    const char* c = text;
    long number = 0;
    for (; is_digit(*c); ++c) {
      // With 10 nodes, "123" goes 0, 1, 12 and then stays at 12, since 12 is above 10; the result
      // is -1.
      if (number <= context_.node_count) number = number * 10 + (*c - '0');
    }
    // For a number this is set even when the node is out of range; for a name it is set only on a
    // match.
    if (after != nullptr) *after = past_white(c);
    return number < context_.node_count ? static_cast<int>(number) : -1;
  }
  platform::Memory& mem = memory();
  int best = -1;
  size_t best_length = 0;
  for (uint16_t node = 0; node < context_.node_count; ++node) {
    if (mem.read16(context_.node_table.plus(uint32_t{node} * node_entry::kSize + node_entry::kInUse)) == 0) continue;
    std::string name =
        mem.read_text(context_.user_table.plus(uint32_t{node} * user_entry::kSize + user_entry::kName),
                      user_entry::kNameLength);
    // The longest match wins, and of equal lengths the lowest node. With "Ann" on node 1 and "Ann
    // Lee" on node 4, the text "ann lee hi" gives 4 and leaves "hi".
    if (name.empty() || name.size() <= best_length || !names_at_start(text, name)) continue;
    best = node;
    best_length = name.size();
  }
  if (best < 0) return -1;
  if (after != nullptr) *after = past_white(text + best_length);
  return best;
}

}  // namespace hostlink
