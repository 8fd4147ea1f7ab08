// The fields of a message that a door put, as the service files read them:
// the text after the header, and a far address stored in the message.
//
//   std::string_view text = payload_text(message);   // up to its NUL
//   platform::FarAddress at = far_at(message, hostlink::long_text::kText);
//
// Both expect the caller to have checked that the message is long enough.
#ifndef TALVO_HOST_CORE_MESSAGE_FIELDS_H_
#define TALVO_HOST_CORE_MESSAGE_FIELDS_H_

#include <cstddef>
#include <string_view>

#include "host/core/channel.h"
#include "hostlink/layout.h"
#include "platform/memory.h"

namespace host {

inline std::string_view payload_text(const MessageBytes& message) {
  std::string_view payload(reinterpret_cast<const char*>(message.data()) + hostlink::kMessageHeaderSize,
                           message.size() - hostlink::kMessageHeaderSize);
  size_t nul = payload.find('\0');
  return nul == std::string_view::npos ? payload : payload.substr(0, nul);
}

inline platform::FarAddress far_at(const MessageBytes& message, size_t offset) {
  return platform::FarAddress::unpack(platform::load32(message.data() + offset));
}

}  // namespace host

#endif  // TALVO_HOST_CORE_MESSAGE_FIELDS_H_
