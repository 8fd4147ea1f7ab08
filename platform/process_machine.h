// The machine of a door process, built from what the host put in the
// environment (link_protocol.h): the link socket, the shared memory and the
// data segment. When any of them is missing or unusable the machine has no
// host, and the door's presence check fails.
//
//   ProcessMachine machine(std::cout);
//   door_main(argc, argv, machine.machine());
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

class ProcessMachine {
 public:
  explicit ProcessMachine(std::ostream& console);
  ~ProcessMachine();
  ProcessMachine(const ProcessMachine&) = delete;
  ProcessMachine& operator=(const ProcessMachine&) = delete;

  Machine& machine() { return *machine_; }
  // Why the machine has no host, when it has none (for diagnostics).
  const std::string& no_host_reason() const { return no_host_reason_; }

 private:
  SystemClock clock_;
  void* mapping_ = nullptr;
  std::optional<Memory> shared_memory_;
  std::optional<Memory> private_memory_;
  std::unique_ptr<SocketHostPort> port_;
  std::unique_ptr<Machine> machine_;
  std::string no_host_reason_;
};

}  // namespace platform

#endif  // TALVO_PLATFORM_PROCESS_MACHINE_H_
