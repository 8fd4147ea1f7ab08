// Node and table services, as the door asks for them in
// hostlink/node_services.cpp: writes into the tables (a program's own name
// in the program table, its node's activity text), control messages, node
// messages and node requests, and record requests for the user records of
// the callers on the nodes. What each message means is written in
// host_core.h.
#include <algorithm>
#include <string>

#include "host/core/host_core.h"
#include "host/core/message_fields.h"

namespace host {

namespace {

// Names are compared with a to z counting as their capitals.
bool same_name_folded(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  // Lengths are compared first, so std::equal cannot read past the end of `b`. Bytes outside a to
  // z must match exactly.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return fold(x) == fold(y);
         });
}

}  // namespace

using platform::FarAddress;
using platform::Registers;
namespace pe = hostlink::program_entry;
namespace ne = hostlink::node_entry;
namespace ue = hostlink::user_entry;

// Up to kTableWriteBytes bytes arrive in the registers ax, dx, si and di, bound for es:bx, with
// their number in cx. Everything is checked before the first byte is written, so a refused write
// leaves the tables as they were.
void HostCore::table_write(int slot, const Registers& registers) {
  const FarAddress at{registers.bx, registers.es};
  const uint16_t count = registers.cx;
  const uint32_t begin = at.linear();
  // Works on linear addresses, so it does not matter which segment and offset pair names a byte.
  // The order of the tests keeps the unsigned subtractions from wrapping. For a field of 20 bytes,
  // a write at offset 18 may carry 2 bytes but not 3.
  auto within = [&](FarAddress field, uint32_t size) {
    return begin >= field.linear() && begin - field.linear() <= size && count <= size - (begin - field.linear());
  };
  const uint16_t node = slots_[slot].node;
  // The range runs from the name to the end of the slot's own entry.
  const bool own_name = within(program_entry_address(slot).plus(pe::kName), pe::kSize - pe::kName);
  const bool own_activity =
      within(node_entry_address(node).plus(ne::kActivity), ne::kActivityLength + 1);
  // The upper limit also keeps the copy below inside `bytes`, which must hold at least the four
  // words stored into it.
  if (count == 0 || count > platform::kTableWriteBytes || !(own_name || own_activity)) {
    throw ProtocolError(who(slot) + " wrote " + std::to_string(count) + " bytes into the host's tables at " +
                        platform::to_string(at) + ", outside its own program name and its node's activity");
  }
  uint8_t bytes[platform::kTableWriteBytes];
  platform::store16(bytes, registers.ax);
  platform::store16(bytes + 2, registers.dx);
  platform::store16(bytes + 4, registers.si);
  platform::store16(bytes + 6, registers.di);
  memory_.write_bytes(begin, bytes, count);
}

// Answers from the user table entries of the nodes in use. The reply goes into the door's own
// memory through far addresses, each passed to check_own before it is used.
void HostCore::record_request(int slot, const MessageBytes& message) {
  namespace rb = hostlink::record_block;
  namespace rr = hostlink::record_request;
  // A request this short is dropped without setting its completion word. A longer one is accepted,
  // and the extra bytes are ignored.
  if (message.size() < rr::kSize) {
    note(slot, "record request of " + std::to_string(message.size()) + " bytes, not " + std::to_string(rr::kSize) +
                   ": dropped");
    return;
  }
  const FarAddress block = far_at(message, rr::kBlock);
  check_own(slot, block, rb::kSize, "a record request block");
  check_own(slot, far_at(message, rr::kCompletion), 2, "a completion word");
  const uint16_t operation = memory_.read16(block.plus(rb::kOperation));
  const uint16_t mode = memory_.read16(block.plus(rb::kMode));
  // Stays in place for every other operation or mode; the door still gets this result and its
  // completion.
  uint16_t result = rb::kNotServed;
  std::string name;
  if (operation == rb::kUserRecord && (mode == rb::kFindByName || mode == rb::kReadByKey)) {
    const FarAddress key = memory_.read_far(block.plus(rb::kKeyBlock));
    check_own(slot, key, hostlink::key_block::kSize, "a key block");
    name = memory_.read_text(key.plus(hostlink::key_block::kName), ue::kNameLength);
    const FarAddress size_word = memory_.read_far(block.plus(rb::kSizeWord));
    check_own(slot, size_word, 2, "a size word");
    result = rb::kNotFound;
    // Stops at the first match, so the lowest node wins when two nodes hold the same name.
    for (int n = 0; n < options_.node_count && result == rb::kNotFound; ++n) {
      if (memory_.read16(node_entry_address(n).plus(ne::kInUse)) == 0) continue;
      const std::string user = memory_.read_text(user_entry_address(n).plus(ue::kName), ue::kNameLength);
      // A user "Ann" is found for "ANN" by kFindByName, but kReadByKey wants the exact spelling.
      const bool match = mode == rb::kFindByName ? same_name_folded(user, name) : user == name;
      // An entry without a name never matches, not even a request whose name is empty.
      if (user.empty() || !match) continue;
      // The door's size word limits the copy: with entries of 620 bytes, 100 gives the first 100
      // bytes and 1000 gives 620.
      const size_t room = std::min<size_t>(memory_.read16(size_word), ue::kSize);
      const FarAddress buffer = memory_.read_far(block.plus(rb::kRecordBuffer));
      check_own(slot, buffer, room, "a record buffer");
      uint8_t record[ue::kSize];
      memory_.read_bytes(user_entry_address(n).linear(), record, sizeof record);
      memory_.write_bytes(buffer.linear(), record, room);
      result = rb::kFound;
    }
  }
  // The completion word comes last, after the record and the result, so that both are written by
  // the time it turns 1.
  memory_.write16(block.plus(rb::kResult), result);
  memory_.write16(far_at(message, rr::kCompletion), 1);
  note(slot, "record request operation " + std::to_string(operation) + " mode " + std::to_string(mode) +
                 (name.empty() ? std::string() : " for \"" + name + "\"") + ": result " + std::to_string(result));
}

// Acts on the slot's own node. `value` is the message word that host_message reads as a node
// number for texts; here it is the control's argument and never selects the node.
void HostCore::control_message(int slot, uint16_t type, uint16_t value) {
  const uint16_t node = slots_[slot].node;
  Node& own = nodes_[node];
  const std::string shown = std::to_string(value);
  switch (type) {
    case hostlink::kControl5:
      own.minutes_left = value;
      note(slot, "control 5: the caller's minutes left set to " + shown);
      return;
    case hostlink::kControl7:
      // Any value but 0 is stored as 1.
      memory_.write16(node_entry_address(node).plus(ne::kAnsi), value != 0 ? 1 : 0);
      note(slot, std::string("control 7: ANSI colour ") + (value != 0 ? "on" : "off"));
      return;
    case hostlink::kControl8:
      if (value != 0) memory_.write16(user_entry_address(node).plus(ue::kScreenWidth), value);
      note(slot, "control 8: screen width " + (value != 0 ? shown + " columns" : std::string("left as it was")));
      return;
    case hostlink::kControl13:
      note(slot, "control 13: the door pages the sysop (reason " + shown + ")");
      return;
    case hostlink::kControl14:
      note(slot, "control 14: door event " + shown);
      return;
    case hostlink::kControl19:
      own.in_chat = true;
      note(slot, "control 19: the caller is in a chat (" + shown + ")");
      return;
    case hostlink::kControl20:
      own.in_chat = false;
      note(slot, "control 20: the chat is over (" + shown + ")");
      return;
    case hostlink::kControl22:
      // Only sets a mark on the node; nothing ends here, and `value` goes no further than the log
      // line.
      own.end_call_after_door = true;
      note(slot, "control 22: end the call when the door ends (node " + shown + ")");
      return;
    // Not reached from host_message, which passes on only the types listed above.
    default:
      return;
  }
}

void HostCore::node_message(int slot, const MessageBytes& message) {
  namespace nm = hostlink::node_message;
  if (message.size() < nm::kSize) {
    note(slot, "node message of " + std::to_string(message.size()) + " bytes, not " + std::to_string(nm::kSize) +
                   ": dropped");
    return;
  }
  const uint16_t type = platform::load16(message.data() + nm::kType);
  const uint16_t first = platform::load16(message.data() + nm::kFirst);
  // In a node request 30 this word is the number of bytes wanted, and the target node is read from
  // kRequestFirst instead of `first`.
  const uint16_t second = platform::load16(message.data() + nm::kSecond);
  switch (type) {
    case hostlink::kNodeMessage29:
      note(slot, "node message 29: signal " + std::to_string(second) + " to node " + std::to_string(first));
      return;
    case hostlink::kNodeRequest30: {
      const uint16_t target = platform::load16(message.data() + nm::kRequestFirst);
      // Checked ahead of the copy, so that a bad completion address is caught before anything is
      // written.
      check_own(slot, far_at(message, nm::kRequestCompletion), 2, "a completion word");
      size_t copied = 0;
      // For a node that does not exist nothing is copied, yet the completion word is still set, so
      // the door is not left waiting.
      if (target < options_.node_count) {
        // Keeps the read inside the entry and the local buffer: with entries of 100 bytes, a wish
        // for 200 gives 100 and one for 40 gives 40.
        copied = std::min<size_t>(second, ne::kSize);
        check_own(slot, far_at(message, nm::kRequestAddress), copied, "a node entry's copy");
        uint8_t entry[ne::kSize];
        memory_.read_bytes(node_entry_address(target).linear(), entry, copied);
        memory_.write_bytes(far_at(message, nm::kRequestAddress).linear(), entry, copied);
      }
      memory_.write16(far_at(message, nm::kRequestCompletion), 1);
      note(slot, "node request 30: " + std::to_string(copied) + " bytes of the entry of node " +
                     std::to_string(target));
      return;
    }
    case hostlink::kNodeMessage31:
    case hostlink::kNodeMessage32:
      note(slot, "node message " + std::to_string(type) + ": value " + std::to_string(second));
      return;
    case hostlink::kNodeFlagSet:
    case hostlink::kNodeFlagClear:
      // One assignment serves both types: true for kNodeFlagSet, false for kNodeFlagClear. It
      // changes the sender's own node, and the words in the message are not used.
      nodes_[slots_[slot].node].flag = type == hostlink::kNodeFlagSet;
      note(slot, std::string("node flag ") + (type == hostlink::kNodeFlagSet ? "set: no pages" : "cleared"));
      return;
    default:
      return;
  }
}

}  // namespace host
