// A HostPort over the SOCK_SEQPACKET socket that a host process hands to its
// door (see link_protocol.h). Owns the descriptor.
//
// Given the door's own data segment, the port posts texts: a text put on
// the host's channel whose message lies in that segment goes as a posted
// frame, carrying its bytes, and the interrupt returns the answer such a
// put always has (AX = 0) without waiting for the host. Only a host that
// says it takes posted texts (link_protocol.h) is given the segment; every
// other interrupt is one frame and waits for its answer.
//
//   SocketHostPort port(std::move(link), SocketHostPort::PostingArea{&memory, begin, end});
//   port.interrupt(kHostInterrupt, registers);
#ifndef TALVO_PLATFORM_SOCKET_HOST_PORT_H_
#define TALVO_PLATFORM_SOCKET_HOST_PORT_H_

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/host_port.h"
#include "platform/memory.h"
#include "platform/unique_fd.h"

namespace platform {

class SocketHostPort : public HostPort {
 public:
  // The linear addresses [begin, end) of the door's data segment in memory.
  struct PostingArea {
    const Memory* memory;
    uint32_t begin;
    uint32_t end;
  };

  explicit SocketHostPort(UniqueFd socket, std::optional<PostingArea> posting = std::nullopt);
  void interrupt(uint8_t vector, Registers& registers) override;

 private:
  // Sends the put as a posted frame when it may go as one.
  bool posted(uint8_t vector, Registers& registers);
  void send_frame(const uint8_t* frame, size_t length);

  UniqueFd socket_;
  std::optional<PostingArea> posting_;
};

}  // namespace platform

#endif  // TALVO_PLATFORM_SOCKET_HOST_PORT_H_
