// The machine of a door process, built from what the host put in the
// environment (link_protocol.h): the link socket, the host's tables, the
// door's own data segment. When any of them is missing or unusable the
// machine has no host, and the door's presence check fails.
//
//   ProcessMachine machine(std::cout);
//   door_main(argc, argv, machine.machine());
//
// The door's view of the space is a private 0x110000-byte mapping of zeros
// with two shared windows laid over it: the tables' memfd read-only at
// kTablesLinear, and the data segment's memfd read-write at the data
// segment. Writes that the door makes into the tables (its program name,
// its node's activity text) are forwarded to the host as table-write
// frames, and the host makes or refuses them. Both descriptors are closed
// once mapped, and the process makes itself non-dumpable, so that another
// process of the same user can neither attach to it nor read its memory
// through /proc. When the host takes posted texts, the link posts the
// door's texts from its data segment (socket_host_port.h).
#ifndef TALVO_PLATFORM_PROCESS_MACHINE_H_
#define TALVO_PLATFORM_PROCESS_MACHINE_H_

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/memory.h"
#include "platform/socket_host_port.h"

namespace platform {

class ProcessMachine : private WriteForwarder {
 public:
  explicit ProcessMachine(std::ostream& console);
  ~ProcessMachine() override;
  ProcessMachine(const ProcessMachine&) = delete;
  ProcessMachine& operator=(const ProcessMachine&) = delete;

  Machine& machine() { return *machine_; }
  // Why the machine has no host, when it has none (for diagnostics).
  const std::string& no_host_reason() const { return no_host_reason_; }

 private:
  // Builds the view; false with no_host_reason_ set when it cannot.
  bool map_view(int tables_fd, int segment_fd, uint16_t segment);
  void forward_write(uint32_t linear, const uint8_t* bytes, size_t length) override;

  SystemClock clock_;
  void* mapping_ = nullptr;
  uint32_t segment_size_ = 0;  // bytes of the data segment's window
  std::optional<Memory> shared_memory_;
  std::optional<Memory> private_memory_;
  std::unique_ptr<SocketHostPort> port_;
  std::unique_ptr<Machine> machine_;
  std::string no_host_reason_;
};

}  // namespace platform

#endif  // TALVO_PLATFORM_PROCESS_MACHINE_H_
