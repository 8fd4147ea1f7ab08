#include "platform/process_machine.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/link_protocol.h"

namespace platform {
namespace {

// Reads a non-negative number from the environment variable, or -1.
long environment_number(const char* name, int base) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return -1;
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, base);
  if (errno != 0 || *end != '\0' || value < 0) return -1;
  return value;
}

}  // namespace

ProcessMachine::ProcessMachine(std::ostream& console) {
  long link_fd = environment_number(kLinkFdVariable, 10);
  long memory_fd = environment_number(kMemoryFdVariable, 10);
  long segment = environment_number(kDataSegmentVariable, 16);
  if (link_fd < 0 || memory_fd < 0 || segment < 0 || segment > 0xFFFF) {
    no_host_reason_ = "no host link in the environment";
  } else {
    UniqueFd memory_descriptor(static_cast<int>(memory_fd));
    struct stat info;
    if (fstat(memory_descriptor.get(), &info) != 0 || info.st_size < static_cast<off_t>(kMemorySize)) {
      no_host_reason_ = "the shared memory descriptor is not usable";
    } else {
      void* mapped = mmap(nullptr, kMemorySize, PROT_READ | PROT_WRITE, MAP_SHARED,
                          memory_descriptor.get(), 0);
      if (mapped == MAP_FAILED) {
        no_host_reason_ = std::string("mapping the shared memory failed: ") + std::strerror(errno);
      } else {
        mapping_ = mapped;
        shared_memory_.emplace(static_cast<uint8_t*>(mapped));
        port_ = std::make_unique<SocketHostPort>(UniqueFd(static_cast<int>(link_fd)));
      }
    }
  }
  if (port_) {
    machine_ = std::make_unique<Machine>(*shared_memory_, clock_, port_.get(),
                                         static_cast<uint16_t>(segment), console);
  } else {
    private_memory_.emplace();
    machine_ = std::make_unique<Machine>(*private_memory_, clock_, nullptr, 0x3000, console);
  }
}

ProcessMachine::~ProcessMachine() {
  machine_.reset();
  port_.reset();
  if (mapping_ != nullptr) munmap(mapping_, kMemorySize);
}

}  // namespace platform
