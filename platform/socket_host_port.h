// A HostPort over the SOCK_SEQPACKET socket that a host process hands to its
// door (see link_protocol.h). Owns the descriptor.
#ifndef TALVO_PLATFORM_SOCKET_HOST_PORT_H_
#define TALVO_PLATFORM_SOCKET_HOST_PORT_H_

#include "platform/host_port.h"
#include "platform/unique_fd.h"

namespace platform {

class SocketHostPort : public HostPort {
 public:
  explicit SocketHostPort(UniqueFd socket);
  void interrupt(uint8_t vector, Registers& registers) override;

 private:
  UniqueFd socket_;
};

}  // namespace platform

#endif  // TALVO_PLATFORM_SOCKET_HOST_PORT_H_
