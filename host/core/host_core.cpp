// The core's frame: construction, the nodes and their callers, the program
// slots (open, start message, close), the caller's input and the stop
// message, and the lookups and checks that the service files share: which
// channels a slot may use, whether a far address lies in its own data
// segment, the names used in errors and the log.
//
// The services themselves are split as the door's side (hostlink/) splits
// its calls; host_core.h lists the files.
#include "host/core/host_core.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace host {

using hostlink::kStartChannel;
using platform::FarAddress;
namespace pe = hostlink::program_entry;
namespace ne = hostlink::node_entry;
namespace ue = hostlink::user_entry;
namespace sm = hostlink::start_message;

// The options are moved into options_ first, so the body reads options_ and never the moved-from
// parameter.
HostCore::HostCore(platform::Memory& memory, HostEvents& events, CoreOptions options)
    : memory_(memory), events_(events), options_(std::move(options)) {
  // nodes_ is a fixed array of kMaxNodes entries. With the count held to that range before any
  // memory is written, a node number that passes check_node() is also a valid index into nodes_.
  if (options_.node_count < 1 || options_.node_count > kMaxNodes) {
    throw std::invalid_argument("node count must be from 1 to " + std::to_string(kMaxNodes) + ", not " +
                                std::to_string(options_.node_count));
  }
  channels_.reserve(kChannelCount);
  // Channels 0 and 1 get an entry too, so that a channel number indexes the vector directly. For
  // channel 1, queue_for() hands out the slot's own start queue instead.
  for (uint16_t c = 0; c < kChannelCount; ++c) channels_.emplace_back(options_.channel_capacity);
  slots_.reserve(kSlotCount);
  for (int s = 0; s < kSlotCount; ++s) {
    slots_.emplace_back(options_.channel_capacity);
    FarAddress entry = program_entry_address(s);
    memory_.fill(entry.linear(), 0, pe::kSize);
    // Written after the fill, because open_slot() stores the node number as the status: an entry
    // left at zero would read as a program on node 0.
    memory_.write16(entry.plus(pe::kStatus), pe::kFree);
  }
  // Runs to kMaxNodes, not node_count, so the table entries past the configured nodes are zeroed
  // as well.
  for (int n = 0; n < kMaxNodes; ++n) clear_node(static_cast<uint16_t>(n));
  std::string name = options_.host_name.substr(0, 63);
  memory_.write_text(FarAddress{0, kHostBlockSegment}.linear(), name);
}

std::string HostCore::who(int slot) const {
  return "slot " + std::to_string(slot) + " (node " + std::to_string(slots_[slot].node) + ")";
}

// Works on linear addresses, so two segment:offset pairs for the same byte are judged alike. The
// order of the tests keeps the unsigned arithmetic from wrapping: at - begin is taken once at >=
// begin is known, and the length is compared with the room left rather than added to the address.
// At 10 bytes before the end, a length of 10 passes and 11 throws.
void HostCore::check_own(int slot, FarAddress address, size_t length, const char* what) const {
  const uint32_t begin = uint32_t{data_segment_of(slot)} * 16;
  const uint32_t size = hostlink::door_data::kDataSegmentSize;
  const uint32_t at = address.linear();
  if (at < begin || at - begin > size || length > size - (at - begin)) {
    throw ProtocolError(who(slot) + " gave " + platform::to_string(address) + " and " + std::to_string(length) +
                        " bytes for " + what + ", which leave its own data segment");
  }
}

std::string HostCore::read_own_text(int slot, FarAddress address, size_t max_length, const char* what) const {
  // Checking one byte proves that the address lies before the segment's end, so the subtraction
  // below gives at least 1 and cannot wrap.
  check_own(slot, address, 1, what);
  const uint32_t end = uint32_t{data_segment_of(slot)} * 16 + hostlink::door_data::kDataSegmentSize;
  return memory_.read_text(address.linear(), std::min<size_t>(max_length, end - address.linear()));
}

void HostCore::check_node(uint16_t node, const char* what) const {
  if (node >= options_.node_count) {
    throw std::out_of_range(std::string(what) + ": node " + std::to_string(node) + " does not exist (" +
                            std::to_string(options_.node_count) + " nodes)");
  }
}

void HostCore::note(int slot, const std::string& what) {
  events_.log("node " + std::to_string(slots_[slot].node) + " (slot " + std::to_string(slot) + "): " + what);
}

// --- Nodes -------------------------------------------------------------

void HostCore::configure_node(uint16_t node, const NodeSettings& settings) {
  check_node(node, "configure_node");
  FarAddress user = user_entry_address(node);
  // Both entries are zeroed before they are filled, so nothing of the previous caller shows
  // through, such as the tail of a longer name.
  memory_.fill(user.linear(), 0, ue::kSize);
  memory_.write_text(user.plus(ue::kName).linear(), std::string_view(settings.name).substr(0, ue::kNameLength));
  memory_.write16(user.plus(ue::kScreenWidth), settings.screen_width);
  memory_.write8(user.plus(ue::kFlags), settings.sysop ? ue::kSysopFlag : 0);
  FarAddress entry = node_entry_address(node);
  memory_.fill(entry.linear(), 0, ne::kSize);
  memory_.write16(entry.plus(ne::kInUse), 1);
  memory_.write16(entry.plus(ne::kAnsi), settings.ansi ? 1 : 0);
  nodes_[node].configured = true;
  // Puts the minutes left back to no limit, so set_minutes_left() has to come after
  // configure_node(). The node's first_slot and stopping are left as they are.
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

// Has no check against node_count, since the constructor calls it for nodes beyond that count. It
// does not end programs: first_slot stays, and node_busy() goes on answering as before.
void HostCore::clear_node(uint16_t node) {
  memory_.fill(user_entry_address(node).linear(), 0, ue::kSize);
  memory_.fill(node_entry_address(node).linear(), 0, ne::kSize);
  nodes_[node].configured = false;
  nodes_[node].new_caller();
}

// True from open_program() until the close_program() call that leaves the node without programs,
// so also while children outlive the door.
bool HostCore::node_busy(uint16_t node) const { return nodes_[node].first_slot >= 0; }

void HostCore::set_minutes_left(uint16_t node, uint16_t minutes) {
  check_node(node, "set_minutes_left");
  nodes_[node].minutes_left = minutes;
}

// --- Programs ----------------------------------------------------------

int HostCore::open_program(uint16_t node, std::string_view name, bool queue_start) {
  check_node(node, "open_program");
  if (nodes_[node].first_slot >= 0) return -1;
  int slot = -1;
  for (int s = 0; s < kSlotCount && slot < 0; ++s) {
    if (slot_free(s)) slot = s;
  }
  if (slot < 0) return -1;
  // queue_message() accepts channels of slots that run nothing, so messages may be lying here; the
  // new door must not read them as its own caller's input.
  channels_[input_channel_of(slot)].clear();
  channels_[request_channel_of(slot)].clear();
  nodes_[node].first_slot = slot;
  nodes_[node].stopping = false;
  open_slot(slot, node, name);
  // Must follow open_slot(), which empties the start queue. There is no waiting receive to
  // complete, as open_slot() has just set the wait to none.
  if (queue_start) slots_[slot].start_queue.force_put(start_message(slot));
  return slot;
}

// For example, a door in slot 5 ends while its child in slot 6 runs on: slot 5 is unused, but the
// child still reads channel 12, so a new program there would share its input. close_program()
// releases slot 5 when it resets first_slot.
bool HostCore::slot_free(int slot) const {
  // A slot whose channels still serve a node (its first program ended
  // before a child of it) stays taken until that node is done.
  return !slots_[slot].used &&
         std::none_of(nodes_.begin(), nodes_.end(), [slot](const Node& n) { return n.first_slot == slot; });
}

// Resets everything the slot's last program left behind. It does not touch the node's first_slot,
// which is the caller's to set.
void HostCore::open_slot(int slot, uint16_t node, std::string_view name) {
  Slot& program = slots_[slot];
  program.used = true;
  program.node = node;
  program.attached = false;
  program.wait = Wait::kNone;
  // Starts as if work had been done, so the program's first yield counts as one that follows work.
  program.worked_since_yield = true;
  program.quick_yields = 0;
  program.started_child = -1;
  program.start_queue.clear();
  FarAddress entry = program_entry_address(slot);
  memory_.fill(entry.linear(), 0, pe::kSize);
  memory_.write16(entry.plus(pe::kStatus), node);
  memory_.write_text(entry.plus(pe::kName).linear(), name.substr(0, pe::kNameLength - 1));
}

// With the node's door in slot 0, a child in slot 3 is told channels 2 and 3, not 8 and 9. The
// buffer starts zeroed, so bytes that no store below covers are 0.
MessageBytes HostCore::start_message(int slot) const {
  const uint16_t node = slots_[slot].node;
  // Every program on a node uses the channels of the node's first program.
  const int owner = nodes_[node].first_slot >= 0 ? nodes_[node].first_slot : slot;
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
  if (slot < 0 || slot >= kSlotCount || !slots_[slot].used) return;
  slots_[slot].start_queue.force_put(std::move(message));
  // The slot is passed along because channel 1 means a different queue for each slot; the number
  // alone would not tell whose reader to serve.
  after_put(slot, kStartChannel);
}

// A second call for the same slot returns at once, so closing twice does no harm to the node's
// other programs.
void HostCore::close_program(int slot) {
  if (slot < 0 || slot >= kSlotCount || !slots_[slot].used) return;
  Slot& program = slots_[slot];
  uint16_t node = program.node;
  // Cleared before node_programs() is called below, which would otherwise count the ended program
  // among the remaining ones.
  program.used = false;
  program.wait = Wait::kNone;
  program.attached = false;
  program.started_child = -1;
  program.start_queue.clear();
  FarAddress entry = program_entry_address(slot);
  memory_.fill(entry.linear(), 0, pe::kSize);
  memory_.write16(entry.plus(pe::kStatus), pe::kFree);

  Node& owner = nodes_[node];
  std::vector<int> remaining = node_programs(node);
  if (remaining.empty()) {
    // The last program is gone, so unread input and requests are dropped. Setting first_slot to -1
    // lets slot_free() give the slot out again and open_program() accept the node.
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
    // The flag keeps the log line to one per stop and makes later closes send another stop. With a
    // door in slot 0 and children in 1 and 2, the door's end stops both; when slot 1 ends, slot 2
    // is sent a stop again. first_slot stays 0 meanwhile, as the children still use its channels.
    owner.stopping = true;
    events_.log("node " + std::to_string(node) + ": its door ended; stopping its " + std::to_string(remaining.size()) +
                " other programs");
  }
  // A node that is being stopped stops every program on it, one by one.
  if (owner.stopping) send_stop(node);
}

std::vector<int> HostCore::node_programs(uint16_t node) const {
  std::vector<int> programs;
  // The result is in order of slot number, whatever first_slot is, and includes children, which
  // carry the same node number.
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
  // Leaves room for the header and the closing zero; a longer line is cut, not refused.
  const size_t largest_text = hostlink::kLargestHostMessage - hostlink::kMessageHeaderSize - 1;
  line = line.substr(0, largest_text);
  // The buffer is zero-filled and one byte longer than the text, which gives the closing NUL. The
  // line "P" takes the header plus 2 bytes, and an empty line the header plus 1, so the index used
  // for the copy stays valid.
  MessageBytes message(hostlink::kMessageHeaderSize + line.size() + 1, 0);
  platform::store16(&message[0], hostlink::kInputLine);
  platform::store16(&message[2], node);
  std::memcpy(&message[hostlink::kMessageHeaderSize], line.data(), line.size());
  uint16_t channel = input_channel_of(first);
  if (!channels_[channel].put(std::move(message))) return false;
  // No single slot is named as the reader, since all programs of the node share this input
  // channel.
  after_put(-1, channel);
  return true;
}

void HostCore::stop_node(uint16_t node) {
  check_node(node, "stop_node");
  if (nodes_[node].first_slot < 0) return;
  // Stays set until the node is empty, so each close_program() on the way sends the stop again to
  // those still running.
  nodes_[node].stopping = true;
  send_stop(node);
}

bool HostCore::queue_message(uint16_t channel, MessageBytes message) {
  // The range is tested first, so a bad number never indexes channels_. Whether a program reads
  // the channel is not checked.
  if (channel < 2 || channel >= kChannelCount || !channels_[channel].put(std::move(message))) return false;
  after_put(-1, channel);
  return true;
}

// The node must still have its first_slot, which gives the input channel below. stop_node() tests
// for that, and close_program() calls this while programs remain, before first_slot is reset.
void HostCore::send_stop(uint16_t node) {
  MessageBytes stop(hostlink::kMessageHeaderSize, 0);
  platform::store16(&stop[0], hostlink::kStop);
  platform::store16(&stop[2], node);
  // A program still waiting for its start message finds the stop there; the
  // input channel gets one too, behind every line already queued, for the
  // program that is reading (or is about to read) the caller's lines.
  for (int s : node_programs(node)) {
    if (!slots_[s].attached) {
      // Copied, since the same message goes to further queues; the input channel, served last,
      // takes the original.
      slots_[s].start_queue.force_put(stop);
      after_put(s, kStartChannel);
    }
  }
  uint16_t channel = input_channel_of(nodes_[node].first_slot);
  channels_[channel].force_put(std::move(stop));
  after_put(-1, channel);
}

// --- Channels ----------------------------------------------------------

Channel* HostCore::queue_for(int slot, uint16_t channel) {
  if (channel == kStartChannel) return &slots_[slot].start_queue;
  const uint16_t input = node_input_channel(slots_[slot].node);
  // Node_input_channel() gives 0 for a node without a program, and channel 0 is the host itself.
  // The test for 0 keeps the two from matching.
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
  for (int n = 0; n < options_.node_count; ++n) {
    // Goes by first_slot and not by the slot's used flag, so the node is still found when its door
    // has ended and children read on. A request channel matches nothing here.
    if (nodes_[n].first_slot >= 0 && input_channel_of(nodes_[n].first_slot) == channel) return n;
  }
  return -1;
}

int HostCore::node_reading(uint16_t channel) const {
  if (channel < 2 || channel >= kChannelCount) return -1;
  // Undoes both channel formulas at once: channels 8 and 9 give (8 - 2) / 2 = 3 and (9 - 2) / 2 =
  // 3, slot 3. The range test above keeps the result below kSlotCount.
  int owner = (channel - 2) / 2;
  return slots_[owner].used ? slots_[owner].node : -1;
}

}  // namespace host
