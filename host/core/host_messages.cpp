// Messages that doors put on channel 0, the host itself.
//
//   type 1   text for a terminal: the node word names the node, the payload
//            is the text up to its NUL (or the message's end);
//   type 18  status text of the node's door: kept by the front end and shown
//            to the sysop.
// Other types are logged and dropped.
#include <string>

#include "host/core/host_core.h"

namespace host {

namespace {
std::string_view payload_text(const MessageBytes& message) {
  std::string_view payload(reinterpret_cast<const char*>(message.data()) + hostlink::kMessageHeaderSize,
                           message.size() - hostlink::kMessageHeaderSize);
  size_t nul = payload.find('\0');
  return nul == std::string_view::npos ? payload : payload.substr(0, nul);
}
}  // namespace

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
    case hostlink::kStatusText:
      events_.status(slots_[slot].node, payload_text(message));
      return;
    default:
      events_.log("slot " + std::to_string(slot) + " sent the host a message of type " + std::to_string(type) +
                  ", which it does not serve: dropped");
  }
}

}  // namespace host
