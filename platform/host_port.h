// The door's way to a host: one call per software interrupt that the host
// answers (interrupt 62h, and the presence check of interrupt 21h). The call
// returns when the host has answered, which for a receive on an empty channel
// or a yield may be later.
#ifndef TALVO_PLATFORM_HOST_PORT_H_
#define TALVO_PLATFORM_HOST_PORT_H_

#include <cstdint>
#include <stdexcept>

#include "platform/registers.h"

namespace platform {

// The link to the host is gone (the host ended or closed it).
class HostLinkLost : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class HostPort {
 public:
  virtual ~HostPort() = default;
  // Passes the registers of interrupt `vector` to the host and replaces them
  // with the host's answer. Throws HostLinkLost when the host is gone.
  virtual void interrupt(uint8_t vector, Registers& registers) = 0;
};

}  // namespace platform

#endif  // TALVO_PLATFORM_HOST_PORT_H_
