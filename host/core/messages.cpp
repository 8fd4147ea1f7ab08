// Messages, as the door sends and receives them in hostlink/messages.cpp:
// a put (service 11) and a get (service 12), the receive that waits until a
// message arrives and is completed then, the texts that a door posts
// without waiting for an answer, and host_message(), which handles what is
// put on channel 0, the host itself: texts for a terminal and status texts
// here, long texts in terminal_services.cpp, record requests, control and
// node messages in node_services.cpp.
#include <algorithm>
#include <string>

#include "host/core/host_core.h"
#include "host/core/message_fields.h"

namespace host {

using hostlink::kHostChannel;
using hostlink::kStartChannel;
using platform::FarAddress;
using platform::Registers;

MessageBytes HostCore::read_message(const Registers& registers, uint16_t length) const {
  MessageBytes message(length);
  memory_.read_bytes(FarAddress{registers.si, registers.ds}.linear(), message.data(), length);
  return message;
}

Outcome HostCore::put_message(int slot, Registers& registers) {
  const uint16_t channel = registers.dx;
  check_own(slot, FarAddress{registers.si, registers.ds}, registers.cx, "a message to put");
  MessageBytes message = read_message(registers, registers.cx);
  registers.ax = 0;
  if (channel == kHostChannel) {
    host_message(slot, message);
    return Outcome::kReplied;
  }
  const uint16_t node = slots_[slot].node;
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
    registers.ax = hostlink::kPutBusy;
    return Outcome::kReplied;
  }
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
  program.wait = Wait::kReceive;
  program.pending = registers;
  if (try_complete_receive(slot)) {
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
  uint16_t copied = static_cast<uint16_t>(std::min<size_t>(oldest.size(), request.cx));
  memory_.write_bytes(FarAddress{request.si, request.ds}.linear(), oldest.data(), copied);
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
  if (reader >= 0 && channel == input_channel_of((channel - 2) / 2)) {
    events_.input_taken(static_cast<uint16_t>(reader));
  }
  return true;
}

void HostCore::after_put(int start_queue_slot, uint16_t channel) {
  if (channel == kStartChannel) {
    if (start_queue_slot >= 0 && try_complete_receive(start_queue_slot)) {
      answer_receive(start_queue_slot);
    } else if (start_queue_slot >= 0) {
      wake(start_queue_slot);
    }
    return;
  }
  for (int s = 0; s < kSlotCount; ++s) {
    if (slots_[s].used && slots_[s].wait == Wait::kReceive && slots_[s].pending.dx == channel) {
      if (try_complete_receive(s)) answer_receive(s);
      break;
    }
  }
  int reader = node_reading(channel);
  if (reader < 0) return;
  for (int s : node_programs(static_cast<uint16_t>(reader))) wake(s);
}

void HostCore::answer_receive(int slot) {
  slots_[slot].quick_yields = 0;
  events_.reply(slot, slots_[slot].pending);
}

void HostCore::posted_text(int slot, uint8_t vector, const Registers& registers, MessageBytes message) {
  static_assert(platform::kPostedService == hostlink::kServicePutMessage &&
                platform::kPostedChannel == hostlink::kHostChannel && platform::kPostedMessageType == hostlink::kText &&
                platform::kLeastPostedBytes == hostlink::kMessageHeaderSize);
  Slot& program = interrupting_program(slot);
  if (vector != platform::kHostInterrupt || registers.ah() != platform::kPostedService ||
      registers.dx != platform::kPostedChannel ||
      registers.cx != message.size() || message.size() < platform::kLeastPostedBytes ||
      message.size() > platform::kMostPostedBytes || platform::load16(message.data()) != hostlink::kText) {
    throw ProtocolError(who(slot) + " posted a frame of " + std::to_string(message.size()) +
                        " message bytes that is no text put for the host");
  }
  check_own(slot, FarAddress{registers.si, registers.ds}, registers.cx, "a message to put");
  program.worked_since_yield = true;
  host_message(slot, message);
}

void HostCore::host_message(int slot, const MessageBytes& message) {
  if (message.size() < hostlink::kMessageHeaderSize) {
    events_.log("slot " + std::to_string(slot) + " sent the host a message of " + std::to_string(message.size()) +
                " bytes, too short for its header: dropped");
    return;
  }
  const uint16_t type = platform::load16(message.data());
  const uint16_t node = platform::load16(message.data() + 2);
  switch (type) {
    case hostlink::kText:
      if (node >= options_.node_count) {
        events_.log("slot " + std::to_string(slot) + " sent text for node " + std::to_string(node) +
                    ", which does not exist: dropped");
        return;
      }
      events_.text(node, payload_text(message));
      return;
    case hostlink::kStatusText: {
      const uint16_t own = slots_[slot].node;
      nodes_[own].status = std::string(payload_text(message));
      events_.status(own, nodes_[own].status);
      return;
    }
    case hostlink::kLongText:
      long_text(slot, message);
      return;
    case hostlink::kRecordRequest:
      record_request(slot, message);
      return;
    case hostlink::kControl5:
    case hostlink::kControl7:
    case hostlink::kControl8:
    case hostlink::kControl13:
    case hostlink::kControl14:
    case hostlink::kControl19:
    case hostlink::kControl20:
    case hostlink::kControl22:
      control_message(slot, type, node);
      return;
    case hostlink::kNodeMessage29:
    case hostlink::kNodeRequest30:
    case hostlink::kNodeMessage31:
    case hostlink::kNodeMessage32:
    case hostlink::kNodeFlagSet:
    case hostlink::kNodeFlagClear:
      node_message(slot, message);
      return;
    default:
      events_.log("slot " + std::to_string(slot) + " sent the host a message of type " + std::to_string(type) +
                  ", which it does not serve: dropped");
  }
}

}  // namespace host
