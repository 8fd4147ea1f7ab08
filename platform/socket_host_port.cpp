#include "platform/socket_host_port.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/link_protocol.h"

namespace platform {

SocketHostPort::SocketHostPort(UniqueFd socket) : socket_(std::move(socket)) {}

void SocketHostPort::interrupt(uint8_t vector, Registers& registers) {
  uint8_t request[kRequestFrameSize] = {vector, 0};
  encode_registers(registers, request + 2);
  ssize_t sent;
  do {
    sent = ::send(socket_.get(), request, sizeof request, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(sizeof request)) {
    throw HostLinkLost(std::string("host link: sending interrupt frame failed: ") +
                       (sent < 0 ? std::strerror(errno) : "short write"));
  }
  uint8_t reply[kReplyFrameSize];
  ssize_t received;
  do {
    received = ::recv(socket_.get(), reply, sizeof reply, 0);
  } while (received < 0 && errno == EINTR);
  if (received != static_cast<ssize_t>(sizeof reply)) {
    throw HostLinkLost(received == 0 ? std::string("host link: the host closed the link")
                                     : std::string("host link: bad reply frame"));
  }
  registers = decode_registers(reply);
}

}  // namespace platform
