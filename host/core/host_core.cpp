/*
 * Serves the interrupts of door programs and passes messages between them and the host. Each
 * program has a slot, and all programs on a node share the channels of the node's first program,
 * found through first_slot. An interrupt is either answered at once in its registers or deferred:
 * the registers are then kept in the slot until a put, a closing program or tick() completes them
 * through events_.reply. A slot can have one deferred interrupt at a time. The program, node and
 * user tables in memory are kept in step with the slots and nodes, because doors read them
 * directly.
 */
#include "host/core/host_core.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace host {

using hostlink::kHostChannel;
using hostlink::kStartChannel;
using platform::FarAddress;
using platform::Registers;
namespace pe = hostlink::program_entry;
namespace ne = hostlink::node_entry;
namespace ue = hostlink::user_entry;
namespace sm = hostlink::start_message;

namespace {

// Services that only read: a yield after nothing but these waits.
bool is_check(uint8_t service) {
  // A service missing from this list counts as work and earns the program a quick yield, see
  // quick_yield(). Getting a message is left out on purpose of that rule: it counts as work, while
  // asking whether one waits does not.
  switch (service) {
    case hostlink::kServiceYield:
    case hostlink::kService2:
    case hostlink::kService3:
    case hostlink::kService4:
    case hostlink::kService7:
    case hostlink::kServiceMessageWaiting:
    case hostlink::kServiceOwnProgramIndex:
    case hostlink::kServiceProgramTable:
    case hostlink::kServicePollStart:
    case hostlink::kService20:
    case hostlink::kService21:
    case hostlink::kService22:
    case hostlink::kService23:
    case hostlink::kService24:
      return true;
    default:
      return false;
  }
}

}  // namespace

HostCore::HostCore(platform::Memory& memory, HostEvents& events, CoreOptions options)
    : memory_(memory), events_(events), options_(std::move(options)) {
  // Checked before anything is written to memory, since the node count later bounds the node
  // indexes.
  if (options_.node_count < 1 || options_.node_count > kMaxNodes) {
    throw std::invalid_argument("node count must be from 1 to " + std::to_string(kMaxNodes) + ", not " +
                                std::to_string(options_.node_count));
  }
  channels_.reserve(kChannelCount);
  for (uint16_t c = 0; c < kChannelCount; ++c) channels_.emplace_back(options_.channel_capacity);
  slots_.reserve(kSlotCount);
  for (int s = 0; s < kSlotCount; ++s) {
    slots_.emplace_back(options_.channel_capacity);
    FarAddress entry = program_entry_address(s);
    memory_.fill(entry.linear(), 0, pe::kSize);
    // The status word holds the node number while a program runs, and 0 is a real node; a zeroed
    // entry would therefore read as a program on node 0, so the free mark must be written after
    // the fill.
    memory_.write16(entry.plus(pe::kStatus), pe::kFree);
  }
  for (int n = 0; n < kMaxNodes; ++n) clear_node(static_cast<uint16_t>(n));
  std::string name = options_.host_name.substr(0, 63);
  memory_.write_text(FarAddress{0, kHostBlockSegment}.linear(), name);
}

std::string HostCore::who(int slot) const {
  return "slot " + std::to_string(slot) + " (node " + std::to_string(slots_[slot].node) + ")";
}

void HostCore::check_own(int slot, FarAddress address, size_t length, const char* what) const {
  const uint32_t begin = uint32_t{data_segment_of(slot)} * 16;
  const uint32_t size = hostlink::door_data::kDataSegmentSize;
  const uint32_t at = address.linear();
  // Compares linear addresses, so different segment and offset pairs for the same byte are treated
  // alike. The length is held against the room left rather than added to the address, so a huge
  // length cannot wrap around. With 10 bytes left, a length of 10 passes and 11 throws.
  if (at < begin || at - begin > size || length > size - (at - begin)) {
    throw ProtocolError(who(slot) + " gave " + platform::to_string(address) + " and " + std::to_string(length) +
                        " bytes for " + what + ", which leave its own data segment");
  }
}

std::string HostCore::read_own_text(int slot, FarAddress address, size_t max_length, const char* what) const {
  // Only the first byte has to lie in the segment here; the read is then limited to what is left
  // up to the segment's end, so a text without an end cannot lead into another program's memory.
  check_own(slot, address, 1, what);
  const uint32_t end = uint32_t{data_segment_of(slot)} * 16 + hostlink::door_data::kDataSegmentSize;
  return memory_.read_text(address.linear(), std::min<size_t>(max_length, end - address.linear()));
}

void HostCore::check_node(uint16_t node, const char* what) const {
  // A wrong node here is a mistake of the host's own caller, hence out_of_range and not the
  // ProtocolError that a door's bad request raises.
  if (node >= options_.node_count) {
    throw std::out_of_range(std::string(what) + ": node " + std::to_string(node) + " does not exist (" +
                            std::to_string(options_.node_count) + " nodes)");
  }
}

// --- Nodes -------------------------------------------------------------

void HostCore::configure_node(uint16_t node, const NodeSettings& settings) {
  check_node(node, "configure_node");
  FarAddress user = user_entry_address(node);
  // Both entries are zeroed before they are filled, so nothing of the previous caller, such as the
  // activity text, stays visible to doors.
  memory_.fill(user.linear(), 0, ue::kSize);
  memory_.write_text(user.plus(ue::kName).linear(), std::string_view(settings.name).substr(0, ue::kNameLength));
  memory_.write16(user.plus(ue::kScreenWidth), settings.screen_width);
  memory_.write8(user.plus(ue::kFlags), settings.sysop ? ue::kSysopFlag : 0);
  FarAddress entry = node_entry_address(node);
  memory_.fill(entry.linear(), 0, ne::kSize);
  memory_.write16(entry.plus(ne::kInUse), 1);
  memory_.write16(entry.plus(ne::kAnsi), settings.ansi ? 1 : 0);
  nodes_[node].configured = true;
  nodes_[node].new_caller();
}

void HostCore::set_screen_width(uint16_t node, uint16_t columns) {
  check_node(node, "set_screen_width");
  memory_.write16(user_entry_address(node).plus(ue::kScreenWidth), columns);
}

void HostCore::set_ansi(uint16_t node, bool ansi) {
  check_node(node, "set_ansi");
  memory_.write16(node_entry_address(node).plus(ne::kAnsi), ansi ? 1 : 0);
}

void HostCore::clear_node(uint16_t node) {
  // No check_node here: the constructor clears all kMaxNodes entries, also those past the
  // configured node count, which the check would refuse.
  memory_.fill(user_entry_address(node).linear(), 0, ue::kSize);
  memory_.fill(node_entry_address(node).linear(), 0, ne::kSize);
  nodes_[node].configured = false;
  nodes_[node].new_caller();
}

// Stays true until the last program on the node has closed, even when the first one ended earlier.
bool HostCore::node_busy(uint16_t node) const { return nodes_[node].first_slot >= 0; }

void HostCore::set_minutes_left(uint16_t node, uint16_t minutes) {
  check_node(node, "set_minutes_left");
  nodes_[node].minutes_left = minutes;
}

// --- Programs ----------------------------------------------------------

int HostCore::open_program(uint16_t node, std::string_view name, bool queue_start) {
  check_node(node, "open_program");
  // One door at a time for each node: -1 means that the node is still busy or, further down, that
  // no slot is free. The lowest free slot is taken.
  if (nodes_[node].first_slot >= 0) return -1;
  int slot = -1;
  for (int s = 0; s < kSlotCount && slot < 0; ++s) {
    if (slot_free(s)) slot = s;
  }
  if (slot < 0) return -1;
  // The channels belong to the slot, not to the node, so messages left from an earlier use must
  // not reach the new door.
  channels_[input_channel_of(slot)].clear();
  channels_[request_channel_of(slot)].clear();
  nodes_[node].first_slot = slot;
  nodes_[node].stopping = false;
  open_slot(slot, node, name);
  // Nobody has to be told of this put: the slot was opened just now and waits for nothing yet. The
  // program finds the message at its first get.
  if (queue_start) slots_[slot].start_queue.force_put(start_message(slot));
  return slot;
}

bool HostCore::slot_free(int slot) const {
  // A slot whose channels still serve a node (its first program ended
  // before a child of it) stays taken until that node is done.
  return !slots_[slot].used &&
         std::none_of(nodes_.begin(), nodes_.end(), [slot](const Node& n) { return n.first_slot == slot; });
}

void HostCore::open_slot(int slot, uint16_t node, std::string_view name) {
  Slot& program = slots_[slot];
  program.used = true;
  program.node = node;
  program.attached = false;
  program.wait = Wait::kNone;
  // Set so that the first yield of a new program can be answered at once.
  program.worked_since_yield = true;
  program.quick_yields = 0;
  program.started_child = -1;
  program.start_queue.clear();
  FarAddress entry = program_entry_address(slot);
  memory_.fill(entry.linear(), 0, pe::kSize);
  memory_.write16(entry.plus(pe::kStatus), node);
  // One byte less than the field, so that the zero from the fill stays as the end of the name.
  memory_.write_text(entry.plus(pe::kName).linear(), name.substr(0, pe::kNameLength - 1));
}

MessageBytes HostCore::start_message(int slot) const {
  const uint16_t node = slots_[slot].node;
  // Every program on a node uses the channels of the node's first program.
  const int owner = nodes_[node].first_slot >= 0 ? nodes_[node].first_slot : slot;
  // Zeroed, so fields that are not set below read as 0. A child in slot 5 of a door in slot 3 gets
  // the channel numbers of slot 3, but its messages on the start channel come from its own queue.
  MessageBytes start(sm::kSize, 0);
  platform::store16(&start[sm::kType], hostlink::kStart);
  platform::store16(&start[sm::kNode], node);
  platform::store16(&start[sm::kInputChannel], input_channel_of(owner));
  platform::store16(&start[sm::kRequestChannel], request_channel_of(owner));
  platform::store32(&start[sm::kUserTable], FarAddress{0, kUserTableSegment}.packed());
  platform::store32(&start[sm::kNodeTable], FarAddress{0, kNodeTableSegment}.packed());
  platform::store16(&start[sm::kNodeCount], static_cast<uint16_t>(options_.node_count));
  platform::store32(&start[sm::kAuxAddress], FarAddress{0, kHostBlockSegment}.packed());
  return start;
}

void HostCore::queue_start_channel(int slot, MessageBytes message) {
  // An unknown or closed slot is ignored. Otherwise the message goes in past the capacity, and a
  // program already waiting on its start channel is answered before this returns.
  if (slot < 0 || slot >= kSlotCount || !slots_[slot].used) return;
  slots_[slot].start_queue.force_put(std::move(message));
  after_put(slot, kStartChannel);
}

void HostCore::close_program(int slot) {
  // Closing a slot twice does nothing the second time. The node number is copied before the slot
  // is given up, because the rest works on the node.
  if (slot < 0 || slot >= kSlotCount || !slots_[slot].used) return;
  Slot& program = slots_[slot];
  uint16_t node = program.node;
  program.used = false;
  program.wait = Wait::kNone;
  program.attached = false;
  program.started_child = -1;
  program.start_queue.clear();
  FarAddress entry = program_entry_address(slot);
  memory_.fill(entry.linear(), 0, pe::kSize);
  memory_.write16(entry.plus(pe::kStatus), pe::kFree);

  Node& owner = nodes_[node];
  // Taken after the slot was marked unused, so the closing program is not among them.
  std::vector<int> remaining = node_programs(node);
  if (remaining.empty()) {
    // The last program is gone: the shared channels are emptied, and resetting first_slot makes
    // both the node and its first slot available again.
    if (owner.first_slot >= 0) {
      channels_[input_channel_of(owner.first_slot)].clear();
      channels_[request_channel_of(owner.first_slot)].clear();
    }
    owner.first_slot = -1;
    owner.stopping = false;
    return;
  }
  // A parent waits on the program table for its child: tell it.
  for (int other : remaining) wake(other);
  // The node's door has ended: its children end with it.
  if (slot == owner.first_slot && !owner.stopping) {
    // The flag stays set until the node is empty, so each later close sends one more stop.
    // Programs share the input channel and one get takes one stop: with children in slots 5 and 6,
    // the close of slot 5 queues a fresh stop for slot 6. The flag also keeps the log entry from
    // repeating.
    owner.stopping = true;
    events_.log("node " + std::to_string(node) + ": its door ended; stopping its " + std::to_string(remaining.size()) +
                " other programs");
  }
  // A node that is being stopped stops every program on it, one by one.
  if (owner.stopping) send_stop(node);
}

std::vector<int> HostCore::node_programs(uint16_t node) const {
  // Returned as a copy in slot order, so a caller can loop over it while replies open or close
  // programs.
  std::vector<int> programs;
  for (int s = 0; s < kSlotCount; ++s) {
    if (slots_[s].used && slots_[s].node == node) programs.push_back(s);
  }
  return programs;
}

// --- Caller input ------------------------------------------------------

bool HostCore::deliver_line(uint16_t node, std::string_view line) {
  check_node(node, "deliver_line");
  int first = nodes_[node].first_slot;
  if (first < 0) return false;
  // Room is kept for the header and the zero byte that ends the text. A longer line is cut without
  // notice; an empty one still makes a message of the header and one zero.
  const size_t largest_text = hostlink::kLargestHostMessage - hostlink::kMessageHeaderSize - 1;
  line = line.substr(0, largest_text);
  MessageBytes message(hostlink::kMessageHeaderSize + line.size() + 1, 0);
  platform::store16(&message[0], hostlink::kInputLine);
  platform::store16(&message[2], node);
  std::memcpy(&message[hostlink::kMessageHeaderSize], line.data(), line.size());
  uint16_t channel = input_channel_of(first);
  // On a full channel the line is not queued, and the caller of this method has to keep it if it
  // wants to try again.
  if (!channels_[channel].put(std::move(message))) return false;
  after_put(-1, channel);
  return true;
}

void HostCore::stop_node(uint16_t node) {
  check_node(node, "stop_node");
  if (nodes_[node].first_slot < 0) return;
  // Set before the stop goes out, so that a program that closes in answer to it already makes
  // close_program() pass the stop on to the others.
  nodes_[node].stopping = true;
  send_stop(node);
}

bool HostCore::queue_message(uint16_t channel, MessageBytes message) {
  // Channels 0 and 1 belong to no slot's pair and are refused, like numbers past the end. The
  // tests run before the put, so the index is in range.
  if (channel < 2 || channel >= kChannelCount || !channels_[channel].put(std::move(message))) return false;
  after_put(-1, channel);
  return true;
}

void HostCore::send_stop(uint16_t node) {
  // The node must have a first slot, since the input channel is derived from it; both callers make
  // sure of that. Stops go in past the capacity, so a channel full of typed lines cannot hold one
  // back.
  MessageBytes stop(hostlink::kMessageHeaderSize, 0);
  platform::store16(&stop[0], hostlink::kStop);
  platform::store16(&stop[2], node);
  // A program still waiting for its start message finds the stop there; the
  // input channel gets one too, behind every line already queued, for the
  // program that is reading (or is about to read) the caller's lines.
  for (int s : node_programs(node)) {
    if (!slots_[s].attached) {
      slots_[s].start_queue.force_put(stop);
      after_put(s, kStartChannel);
    }
  }
  uint16_t channel = input_channel_of(nodes_[node].first_slot);
  channels_[channel].force_put(std::move(stop));
  after_put(-1, channel);
}

// --- Interrupts --------------------------------------------------------

HostCore::Slot& HostCore::interrupting_program(int slot) {
  // The slot keeps one set of waiting registers. A second interrupt before the answer would
  // overwrite it, so that is a protocol error, as is an interrupt from a slot without a program.
  if (slot < 0 || slot >= kSlotCount || !slots_[slot].used) {
    throw ProtocolError("interrupt from slot " + std::to_string(slot) + ", which runs no program");
  }
  Slot& program = slots_[slot];
  if (program.wait != Wait::kNone) {
    throw ProtocolError("slot " + std::to_string(slot) + " raised an interrupt while its last one is unanswered");
  }
  return program;
}

Outcome HostCore::service(int slot, uint8_t vector, Registers& registers) {
  // kReplied means that the answer is in the registers now; kDeferred means that they were saved
  // and the answer comes later through events_.reply.
  Slot& program = interrupting_program(slot);
  if (vector == platform::kDosInterrupt) {
    if (registers.ah() == platform::kDosHostPresence) {
      registers.ax = platform::kHostPresentSignature;
      registers.bx = options_.presence_bx;
    } else {
      registers.ax = 0;
    }
    return Outcome::kReplied;
  }
  if (vector == platform::kTableWriteVector) {
    table_write(slot, registers);
    registers.ax = 0;
    return Outcome::kReplied;
  }
  if (vector != platform::kHostInterrupt) {
    throw ProtocolError("slot " + std::to_string(slot) + " raised interrupt " + std::to_string(vector) +
                        ", which the host does not serve");
  }
  const uint16_t node = program.node;
  // Noted before the service runs, so a yield right after it is judged by it. A yield is itself a
  // check and does not set the flag.
  if (!is_check(registers.ah())) program.worked_since_yield = true;
  try {
    switch (registers.ah()) {
      case hostlink::kServiceYield:
        // Either answered at once, or parked until wake() finds the slot through its wait state.
        if (quick_yield(program)) return Outcome::kReplied;
        program.wait = Wait::kYield;
        program.pending = registers;
        return Outcome::kDeferred;
      case hostlink::kService2:  // DX = node: 1 while a caller is on it
        // DX comes from the door, so it is compared with the node count before it is used as an
        // index. An unknown node gives 0, as in the next two services.
        registers.ax = registers.dx < options_.node_count && nodes_[registers.dx].configured ? 1 : 0;
        return Outcome::kReplied;
      case hostlink::kService3:  // DX = node: its caller's screen width
        registers.ax = registers.dx < options_.node_count
                           ? memory_.read16(user_entry_address(registers.dx).plus(ue::kScreenWidth))
                           : 0;
        return Outcome::kReplied;
      case hostlink::kService4:  // DX = node: its ansi flag
        registers.ax = registers.dx < options_.node_count
                           ? memory_.read16(node_entry_address(registers.dx).plus(ne::kAnsi))
                           : 0;
        return Outcome::kReplied;
      case hostlink::kService6:  // the caller's next line is secret
        events_.secret_line(node);
        return Outcome::kReplied;
      case hostlink::kService8:  // BX = the length of the answer the door's next line read takes
        events_.answer_length(node, registers.bx);
        return Outcome::kReplied;
      case hostlink::kService5:  // a display mark of the door (5: title screen shown); nothing to do
      case hostlink::kService9:
      case hostlink::kService16:
        return Outcome::kReplied;
      case hostlink::kService7: {  // ES:BX = buffer of CX bytes: the host's name
        uint16_t room = registers.cx;
        registers.ax = 0;
        if (room > 0) {
          // One byte of the buffer is for the ending zero: with CX 5 and the name "ABCDEFGH",
          // "ABCD" is written and AX is 4. With CX 0 nothing is written and the address is not
          // looked at.
          std::string name = options_.host_name.substr(0, room - 1u);
          check_own(slot, FarAddress{registers.bx, registers.es}, name.size() + 1, "the host's name");
          memory_.write_text(FarAddress{registers.bx, registers.es}.linear(), name);
          registers.ax = static_cast<uint16_t>(name.size());
        }
        return Outcome::kReplied;
      }
      case hostlink::kServiceMessageWaiting: {
        Channel* queue = queue_for(slot, registers.dx);
        if (queue == nullptr) {
          throw ProtocolError(who(slot) + " asked for the messages on channel " + std::to_string(registers.dx) +
                              ", which is not its own");
        }
        // Capped so that the count stays positive for a door that reads AX as a signed 16-bit
        // number.
        registers.ax = static_cast<uint16_t>(std::min<size_t>(queue->size(), 0x7FFF));
        return Outcome::kReplied;
      }
      case hostlink::kServicePutMessage:
        return put_message(slot, registers);
      case hostlink::kServiceGetMessage:
        return get_message(slot, registers);
      case hostlink::kServiceBeginStart:
      case hostlink::kServiceEndStart:
        // Begin and end both forget the child of an earlier start, so a poll cannot report an old
        // slot.
        program.started_child = -1;
        registers.ax = 0;
        return Outcome::kReplied;
      case hostlink::kServiceStartProgram:
        registers.ax = start_program(slot, registers) ? 1 : 0;
        return Outcome::kReplied;
      case hostlink::kServicePollStart:  // the child's slot; -1: no start was accepted
        registers.ax = program.started_child > 0 ? static_cast<uint16_t>(program.started_child) : 0xFFFF;
        return Outcome::kReplied;
      case hostlink::kServiceOwnProgramIndex:
        registers.ax = static_cast<uint16_t>(slot);
        return Outcome::kReplied;
      case hostlink::kServiceProgramTable:
        // A far pointer takes 4 bytes, and all of them must lie in the door's own data segment.
        check_own(slot, FarAddress{registers.bx, registers.es}, 4, "the program-table cell");
        memory_.write_far(FarAddress{registers.bx, registers.es}, FarAddress{0, kProgramTableSegment});
        return Outcome::kReplied;
      case hostlink::kService20:
      case hostlink::kService21:
      case hostlink::kService22:
      case hostlink::kService23:
        registers.ax = 0;
        return Outcome::kReplied;
      case hostlink::kService24:
        registers.ax = registers.bx;
        return Outcome::kReplied;
      default:
        throw ProtocolError("slot " + std::to_string(slot) + " (node " + std::to_string(node) +
                            ") asked for service " + std::to_string(registers.ah()) + ", which does not exist");
    }
  } catch (const platform::MemoryError& error) {
    // Memory errors come from addresses the door gave, so they are reported as its protocol error,
    // with the slot and service added.
    throw ProtocolError("slot " + std::to_string(slot) + ", service " + std::to_string(registers.ah()) + ": " +
                        error.what());
  }
}

void HostCore::posted_text(int slot, uint8_t vector, const Registers& registers, MessageBytes message) {
  static_assert(platform::kPostedService == hostlink::kServicePutMessage &&
                platform::kPostedChannel == hostlink::kHostChannel && platform::kPostedMessageType == hostlink::kText &&
                platform::kLeastPostedBytes == hostlink::kMessageHeaderSize);
  Slot& program = interrupting_program(slot);
  // The bytes arrived with the frame instead of being read from memory, so the registers must
  // describe exactly that message. The size is tested before load16 reads the type, which needs
  // two bytes.
  if (vector != platform::kHostInterrupt || registers.ah() != platform::kPostedService ||
      registers.dx != platform::kPostedChannel ||
      registers.cx != message.size() || message.size() < platform::kLeastPostedBytes ||
      message.size() > platform::kMostPostedBytes || platform::load16(message.data()) != hostlink::kText) {
    throw ProtocolError(who(slot) + " posted a frame of " + std::to_string(message.size()) +
                        " message bytes that is no text put for the host");
  }
  check_own(slot, FarAddress{registers.si, registers.ds}, registers.cx, "a message to put");
  // Repeats what service() does for a put, as a posted text does not pass through there; the
  // message then goes straight to the host, and no answer is made here.
  program.worked_since_yield = true;
  host_message(slot, message);
}

Channel* HostCore::queue_for(int slot, uint16_t channel) {
  // All slots use the same start channel number, but each has its own queue behind it.
  if (channel == kStartChannel) return &slots_[slot].start_queue;
  const uint16_t input = node_input_channel(slots_[slot].node);
  // A node without programs has input channel 0, which must not match a door's DX of 0. Any other
  // channel gives null, and the callers decide whether that is an error.
  if (input != 0 && channel == input) return &channels_[channel];
  return nullptr;
}

uint16_t HostCore::node_input_channel(uint16_t node) const {
  const int first = nodes_[node].first_slot;
  return first >= 0 ? input_channel_of(first) : 0;
}

uint16_t HostCore::node_request_channel(uint16_t node) const {
  const int first = nodes_[node].first_slot;
  return first >= 0 ? request_channel_of(first) : 0;
}

int HostCore::node_of_input_channel(uint16_t channel) const {
  // Searches by first_slot, so the node is found even when its first program has ended and a child
  // still reads the channel.
  for (int n = 0; n < options_.node_count; ++n) {
    if (nodes_[n].first_slot >= 0 && input_channel_of(nodes_[n].first_slot) == channel) return n;
  }
  return -1;
}

void HostCore::table_write(int slot, const Registers& registers) {
  const FarAddress at{registers.bx, registers.es};
  const uint16_t count = registers.cx;
  const uint32_t begin = at.linear();
  auto within = [&](FarAddress field, uint32_t size) {
    // True when the whole write lies in the field, again without adding the count to the address.
    // In a field of 10 bytes, a write at offset 6 may have 4 bytes, not 5.
    return begin >= field.linear() && begin - field.linear() <= size && count <= size - (begin - field.linear());
  };
  const uint16_t node = slots_[slot].node;
  const bool own_name = within(program_entry_address(slot).plus(pe::kName), pe::kSize - pe::kName);
  const bool own_activity =
      within(node_entry_address(node).plus(ne::kActivity), ne::kActivityLength + 1);
  // The count is limited before the copy, because it later says how many bytes of the small local
  // buffer are used.
  if (count == 0 || count > platform::kTableWriteBytes || !(own_name || own_activity)) {
    throw ProtocolError(who(slot) + " wrote " + std::to_string(count) + " bytes into the host's tables at " +
                        platform::to_string(at) + ", outside its own program name and its node's activity");
  }
  uint8_t bytes[platform::kTableWriteBytes];
  // The data travels in four registers, two bytes each. A count of 3 takes AX whole and one byte
  // of DX.
  platform::store16(bytes, registers.ax);
  platform::store16(bytes + 2, registers.dx);
  platform::store16(bytes + 4, registers.si);
  platform::store16(bytes + 6, registers.di);
  memory_.write_bytes(begin, bytes, count);
}

int HostCore::node_reading(uint16_t channel) const {
  if (channel < 2 || channel >= kChannelCount) return -1;
  // Reverses the numbering of the channel pairs: 8 and 9 both give slot 3. The result is -1 once
  // that slot's own program has ended.
  int owner = (channel - 2) / 2;
  return slots_[owner].used ? slots_[owner].node : -1;
}

MessageBytes HostCore::read_message(const Registers& registers, uint16_t length) const {
  MessageBytes message(length);
  memory_.read_bytes(FarAddress{registers.si, registers.ds}.linear(), message.data(), length);
  return message;
}

Outcome HostCore::put_message(int slot, Registers& registers) {
  const uint16_t channel = registers.dx;
  // Must come before read_message(), which copies from the address in the registers without a
  // check of its own.
  check_own(slot, FarAddress{registers.si, registers.ds}, registers.cx, "a message to put");
  MessageBytes message = read_message(registers, registers.cx);
  registers.ax = 0;
  if (channel == kHostChannel) {
    host_message(slot, message);
    return Outcome::kReplied;
  }
  const uint16_t node = slots_[slot].node;
  // The request channel is tested before queue_for(), which knows only the start and input
  // channels; without this a request would be treated as a put on a foreign channel.
  if (channel == node_request_channel(node)) {
    input_request(slot, channel, message);
    return Outcome::kReplied;
  }
  Channel* queue = queue_for(slot, channel);
  if (queue == nullptr) {
    foreign_put(slot, channel, message);
    return Outcome::kReplied;
  }
  if (!queue->put(std::move(message))) {
    // The message is not kept. The door still has it in its own memory and can put it again.
    registers.ax = hostlink::kPutBusy;
    return Outcome::kReplied;
  }
  // The slot is passed for the start channel only, since that number alone does not tell whose
  // queue it was.
  after_put(channel == kStartChannel ? slot : -1, channel);
  return Outcome::kReplied;
}

Outcome HostCore::get_message(int slot, Registers& registers) {
  const uint16_t channel = registers.dx;
  if (queue_for(slot, channel) == nullptr) {
    throw ProtocolError(who(slot) + " waits for a message on channel " + std::to_string(channel) +
                        ", which is not its own");
  }
  // Checked now, so that the copy when a message arrives later cannot fail.
  check_own(slot, FarAddress{registers.si, registers.ds}, registers.cx, "a receive buffer");
  Slot& program = slots_[slot];
  // The request is stored as waiting even if a message is already there, so that one routine
  // completes both the immediate and the later case.
  program.wait = Wait::kReceive;
  program.pending = registers;
  if (try_complete_receive(slot)) {
    // The answer was written to the saved copy, so it is brought back into the caller's registers.
    registers = program.pending;
    return Outcome::kReplied;
  }
  return Outcome::kDeferred;
}

// Copies the oldest message of the channel that the slot waits on into its
// buffer. Leaves the answer in slot.pending. False when the channel is empty.
bool HostCore::try_complete_receive(int slot) {
  Slot& program = slots_[slot];
  if (program.wait != Wait::kReceive) return false;
  Registers& request = program.pending;
  const uint16_t channel = request.dx;
  Channel* queue = queue_for(slot, channel);
  if (queue == nullptr || queue->empty()) return false;
  const MessageBytes& oldest = queue->front();
  // A message larger than the buffer is cut and the rest is lost, because take() removes it whole:
  // of 100 bytes with CX 64, 64 are copied, AX is 64 and 36 are gone.
  uint16_t copied = static_cast<uint16_t>(std::min<size_t>(oldest.size(), request.cx));
  memory_.write_bytes(FarAddress{request.si, request.ds}.linear(), oldest.data(), copied);
  // Worked out before take(), as oldest refers to the message inside the queue.
  const bool attaches =
      channel == kStartChannel && oldest.size() >= 2 && platform::load16(oldest.data()) == hostlink::kStart;
  queue->take();
  if (attaches) {
    program.attached = true;
    // A stop queued here before the attach is also on the input channel,
    // where the attached program reads it; left here, it would stand in the
    // way of the start message that the program may queue for a child.
    queue->remove_if([](const MessageBytes& m) { return m.size() >= 2 && platform::load16(m.data()) == hostlink::kStop; });
  }
  request.ax = copied;
  program.wait = Wait::kNone;  // answered: a nested event must not answer it again
  int reader = node_reading(channel);
  // Only lines taken from an input channel are reported. For the start channel the reader is
  // already -1, so the division is not reached.
  if (reader >= 0 && channel == input_channel_of((channel - 2) / 2)) {
    events_.input_taken(static_cast<uint16_t>(reader));
  }
  return true;
}

void HostCore::after_put(int start_queue_slot, uint16_t channel) {
  if (channel == kStartChannel) {
    // A waiting get is completed with the message; a program in a yield is only woken, so that it
    // can look for the message itself.
    if (start_queue_slot >= 0 && try_complete_receive(start_queue_slot)) {
      answer_receive(start_queue_slot);
    } else if (start_queue_slot >= 0) {
      wake(start_queue_slot);
    }
    return;
  }
  for (int s = 0; s < kSlotCount; ++s) {
    // One message serves one reader. Programs on a node may wait on the same channel, and the one
    // in the lowest slot gets it.
    if (slots_[s].used && slots_[s].wait == Wait::kReceive && slots_[s].pending.dx == channel) {
      if (try_complete_receive(s)) answer_receive(s);
      break;
    }
  }
  int reader = node_reading(channel);
  if (reader < 0) return;
  // Programs that poll between yields need to hear of the message too, so the yields of the whole
  // node are answered.
  for (int s : node_programs(static_cast<uint16_t>(reader))) wake(s);
}

bool HostCore::quick_yield(Slot& program) {
  // A yield after real work is answered at once, up to a limit; a second yield with only checks in
  // between has to wait. This keeps a polling door from spinning, and the limit stops one that
  // mixes work and yields without end. The count starts again after an answered wait.
  const bool quick = program.worked_since_yield && program.quick_yields < kQuickYieldsBetweenWaits;
  program.worked_since_yield = false;
  if (quick) ++program.quick_yields;
  return quick;
}

void HostCore::answer(int slot, const Registers& registers) {
  // Cleared before the reply, because the program may raise its next interrupt during it, and that
  // is refused while a wait is set.
  slots_[slot].wait = Wait::kNone;
  slots_[slot].quick_yields = 0;
  // Copied because wake() passes the slot's own saved registers, which such a next interrupt may
  // overwrite during the reply.
  Registers copy = registers;
  events_.reply(slot, copy);
}

void HostCore::answer_receive(int slot) {
  // The wait state is not touched here, since try_complete_receive() has already cleared it.
  slots_[slot].quick_yields = 0;
  events_.reply(slot, slots_[slot].pending);
}

void HostCore::tick() {
  // Ends every waiting yield. On a node with no messages and no closing programs nothing else
  // does, so the owner has to call this from time to time.
  for (int s = 0; s < kSlotCount; ++s) wake(s);
}

bool HostCore::has_pending_yields() const {
  // The same test as in wake(), so false means that a tick would have nothing to answer.
  return std::any_of(slots_.begin(), slots_.end(),
                     [](const Slot& s) { return s.used && s.wait == Wait::kYield; });
}

void HostCore::wake(int slot) {
  // Ends yields only. A program waiting in a get stays there until a message comes, so this may be
  // called for a slot in any state.
  if (slots_[slot].used && slots_[slot].wait == Wait::kYield) answer(slot, slots_[slot].pending);
}

}  // namespace host
