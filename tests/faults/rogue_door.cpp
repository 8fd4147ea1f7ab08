// A door program that breaks the link protocol on purpose, for the tests
// that a misbehaving door never takes the host or other nodes down.
//
//   rogue_door garbage       sends a frame of 7 bytes of garbage
//   rogue_door far-address   a put whose message runs past the end of the
//                            emulated space
//   rogue_door bad-channel   a get on a channel that does not exist
//   rogue_door hang          never speaks and never ends by itself
//
// After a bad frame it waits for the host to close the link: exit code 0
// when the host did so, 1 when the host answered the bad frame instead, 2
// when it was started without a link.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostlink/layout.h"
#include "platform/link_protocol.h"

namespace {

bool send_interrupt(int link, uint8_t vector, const platform::Registers& registers) {
  uint8_t frame[platform::kRequestFrameSize] = {vector, 0};
  platform::encode_registers(registers, frame + 2);
  return send(link, frame, sizeof frame, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof frame);
}

// 0 once the host has closed the link, 1 when a reply came instead.
int wait_for_close(int link) {
  uint8_t reply[platform::kReplyFrameSize];
  ssize_t received;
  do {
    received = recv(link, reply, sizeof reply, 0);
  } while (received < 0 && errno == EINTR);
  return received > 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "hang") {
    for (;;) pause();
  }
  const char* link_variable = std::getenv(platform::kLinkFdVariable);
  if (link_variable == nullptr) return 2;
  int link = std::atoi(link_variable);

  if (mode == "garbage") {
    const char garbage[] = "\xff\x13garb";
    send(link, garbage, 7, MSG_NOSIGNAL);
    return wait_for_close(link);
  }
  platform::Registers registers;
  if (mode == "far-address") {
    registers.set_ah(hostlink::kServicePutMessage);
    registers.dx = 0;
    registers.ds = 0xFFFF;
    registers.si = 0xFFF0;
    registers.cx = 0x0400;
  } else if (mode == "bad-channel") {
    registers.set_ah(hostlink::kServiceGetMessage);
    registers.dx = 0xFFFE;
    registers.ds = 0x1000;
    registers.si = 0;
    registers.cx = 16;
  } else {
    return 3;
  }
  if (!send_interrupt(link, platform::kHostInterrupt, registers)) return 0;
  return wait_for_close(link);
}
