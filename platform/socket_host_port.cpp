#include "platform/socket_host_port.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/link_protocol.h"

namespace platform {

SocketHostPort::SocketHostPort(UniqueFd socket, std::optional<PostingArea> posting)
    : socket_(std::move(socket)), posting_(posting) {}

void SocketHostPort::interrupt(uint8_t vector, Registers& registers) {
  if (posted(vector, registers)) return;
  uint8_t request[kRequestFrameSize] = {vector, kPlainFrame};
  encode_registers(registers, request + 2);
  send_frame(request, sizeof request);
  uint8_t reply[kReplyFrameSize];
  ssize_t received;
  do {
    received = ::recv(socket_.get(), reply, sizeof reply, 0);
  } while (received < 0 && errno == EINTR);
  if (received != static_cast<ssize_t>(sizeof reply)) {
    throw HostLinkLost(received == 0  ? std::string("host link: the host closed the link")
                       : received < 0 ? std::string("host link: receiving the reply frame failed: ") +
                                            std::strerror(errno)
                                      : "host link: bad reply frame of " + std::to_string(received) + " bytes");
  }
  registers = decode_registers(reply);
}

bool SocketHostPort::posted(uint8_t vector, Registers& registers) {
  // The upper limit on CX also keeps the copy below inside the fixed frame buffer.
  if (!posting_ || vector != kHostInterrupt || registers.ah() != kPostedService ||
      registers.dx != kPostedChannel || registers.cx < kLeastPostedBytes || registers.cx > kMostPostedBytes) {
    return false;
  }
  // A message outside the door's own segment goes plain, so that the host
  // refuses it as it refuses any such put.
  const uint32_t message = FarAddress{registers.si, registers.ds}.linear();
  // The end is tested before the subtraction, which is unsigned and would wrap for a message
  // beyond it. With 8 bytes left and CX = 11, the put goes plain.
  if (message < posting_->begin || message > posting_->end || registers.cx > posting_->end - message) return false;
  if (posting_->memory->read16(message) != kPostedMessageType) return false;
  uint8_t frame[kRequestFrameSize + kMostPostedBytes] = {vector, kPostedTextFrame};
  encode_registers(registers, frame + 2);
  posting_->memory->read_bytes(message, frame + kRequestFrameSize, registers.cx);
  send_frame(frame, kRequestFrameSize + registers.cx);
  registers.ax = 0;
  return true;
}

void SocketHostPort::send_frame(const uint8_t* frame, size_t length) {
  ssize_t sent;
  do {
    // With MSG_NOSIGNAL a closed link gives EPIPE, thrown below, instead of a SIGPIPE that could
    // end the process.
    sent = ::send(socket_.get(), frame, length, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(length)) {
    throw HostLinkLost(std::string("host link: sending interrupt frame failed: ") +
                       (sent < 0 ? std::strerror(errno) : "short write"));
  }
}

}  // namespace platform
