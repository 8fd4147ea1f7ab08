// Terminal services, as the door asks for them in
// hostlink/terminal_services.cpp: a text put on another node's input channel
// (shown on that node's terminal), long texts read from the door's memory,
// and the input requests on a node's request channel: key polls, value
// requests and text queries, answered at once on the paired input channel
// from the lines the caller typed. What each answer means is written in
// host_core.h.
#include <string>

#include "host/core/host_core.h"
#include "host/core/message_fields.h"

namespace host {

namespace {

// The longest long text the host reads: the most a door's data segment holds.
constexpr size_t kLongestLongText = hostlink::door_data::kDataSegmentSize;

constexpr uint8_t kEnterKey = 0x0D;

MessageBytes value_reply(uint16_t type, uint16_t value) {
  MessageBytes reply(hostlink::kMessageHeaderSize, 0);
  platform::store16(&reply[0], type);
  platform::store16(&reply[2], value);
  return reply;
}

// A text reply that a door takes whole, NUL included, in its 200 bytes.
MessageBytes text_reply(uint16_t type, uint16_t node, std::string_view text) {
  text = text.substr(0, hostlink::kTextReplySize - hostlink::kMessageHeaderSize - 1);
  MessageBytes reply = value_reply(type, node);
  reply.insert(reply.end(), text.begin(), text.end());
  reply.push_back(0);
  return reply;
}

bool is_type(const MessageBytes& message, uint16_t type) {
  return message.size() >= 2 && platform::load16(message.data()) == type;
}

}  // namespace

void HostCore::foreign_put(int slot, uint16_t channel, const MessageBytes& message) {
  const bool text = message.size() >= hostlink::kMessageHeaderSize && platform::load16(message.data()) == hostlink::kText;
  if (!text) {
    throw ProtocolError(who(slot) + " put a message of " + std::to_string(message.size()) + " bytes on channel " +
                        std::to_string(channel) + ", which is not its own");
  }
  const int reader = node_of_input_channel(channel);
  if (reader < 0) {
    note(slot, "text put on channel " + std::to_string(channel) + ", which no node reads: dropped");
    return;
  }
  events_.text(static_cast<uint16_t>(reader), payload_text(message));
}

void HostCore::long_text(int slot, const MessageBytes& message) {
  namespace lt = hostlink::long_text;
  if (message.size() < lt::kSize) {
    note(slot, "long text message of " + std::to_string(message.size()) + " bytes, not " +
                   std::to_string(lt::kSize) + ": dropped");
    return;
  }
  const std::string text = read_own_text(slot, far_at(message, lt::kText), kLongestLongText, "a long text");
  check_own(slot, far_at(message, lt::kCompletion), 2, "a completion word");
  int delivered = 0;
  for (uint16_t i = 0; i <= lt::kMostNodes; ++i) {
    const uint16_t node = platform::load16(message.data() + lt::kNodes + 2 * i);
    if (node == lt::kEndOfList) break;
    if (node >= options_.node_count) {
      note(slot, "long text for node " + std::to_string(node) + ", which does not exist: skipped");
      continue;
    }
    events_.text(node, text);
    ++delivered;
  }
  memory_.write16(far_at(message, lt::kCompletion), 1);
  note(slot, "long text of " + std::to_string(text.size()) + " bytes to " + std::to_string(delivered) + " nodes");
}

void HostCore::input_request(int slot, uint16_t /*channel*/, const MessageBytes& message) {
  // The channel is the node's own request channel (put_message checked it).
  const uint16_t node = slots_[slot].node;
  const uint16_t input = node_input_channel(node);
  const uint16_t type = message.size() >= 2 ? platform::load16(message.data()) : 0;
  switch (type) {
    case hostlink::kRequestKey: {
      const int key = take_key(input);
      queue_reply(input, value_reply(hostlink::kReplyKey,
                                     key < 0 ? 0 : static_cast<uint16_t>(hostlink::kKeyBase + key)));
      return;
    }
    case hostlink::kRequestValue:
      queue_reply(input, value_reply(hostlink::kReplyValue, nodes_[node].minutes_left));
      return;
    case hostlink::kRequestQueryText:
    case hostlink::kRequestBriefText: {
      const std::string line = take_line(input).value_or(std::string());
      const uint16_t reply_type =
          type == hostlink::kRequestQueryText ? hostlink::kReplyQueryText : hostlink::kReplyBriefText;
      queue_reply(input, text_reply(reply_type, node, line));
      return;
    }
    default:
      note(slot, "input request of type " + std::to_string(type) + ", which the host does not serve: dropped");
  }
}

void HostCore::queue_reply(uint16_t channel, MessageBytes reply) {
  Channel& queue = channels_[channel];
  const size_t unread = queue.count_if(
      [](const MessageBytes& m) { return !is_type(m, hostlink::kInputLine) && !is_type(m, hostlink::kStop); });
  if (unread >= kMostUnreadReplies) {
    throw ProtocolError("node " + std::to_string(node_of_input_channel(channel)) + " asked for more while " +
                        std::to_string(unread) + " replies to its input requests lie unread");
  }
  if (!queue.empty() && is_type(queue.front(), hostlink::kStop)) {
    queue.force_put(std::move(reply));
  } else {
    queue.put_front(std::move(reply));
  }
  after_put(-1, channel);
}

int HostCore::take_key(uint16_t channel) {
  Channel& queue = channels_[channel];
  if (queue.empty() || !is_type(queue.front(), hostlink::kInputLine)) return -1;
  MessageBytes& line = queue.front();
  const size_t text = hostlink::kMessageHeaderSize;
  if (line.size() <= text || line[text] == 0) {
    // The line's end: Enter, and the line is used up.
    take_line(channel);
    return kEnterKey;
  }
  const uint8_t key = line[text];
  line.erase(line.begin() + static_cast<ptrdiff_t>(text));
  return key;
}

std::optional<std::string> HostCore::take_line(uint16_t channel) {
  Channel& queue = channels_[channel];
  if (queue.empty() || !is_type(queue.front(), hostlink::kInputLine)) return std::nullopt;
  MessageBytes line = queue.take();
  std::string text;
  for (size_t i = hostlink::kMessageHeaderSize; i < line.size() && line[i] != 0; ++i) {
    text.push_back(static_cast<char>(line[i]));
  }
  const int reader = node_reading(channel);
  if (reader >= 0) events_.input_taken(static_cast<uint16_t>(reader));
  return text;
}

}  // namespace host
