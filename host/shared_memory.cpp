/*
 * Builds the memory in steps that each need the one before: an anonymous file, its size, a shared
 * mapping.
 */
#include "host/shared_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace host {

SharedMemory::SharedMemory() {
  fd_.reset(memfd_create("vindel-memory", 0));
  if (!fd_.valid()) throw std::system_error(errno, std::generic_category(), "memfd_create for the door memory");
  // A new memfd is empty, and touching mapped pages past its end raises SIGBUS.
  if (ftruncate(fd_.get(), platform::kMemorySize) != 0) {
    throw std::system_error(errno, std::generic_category(), "sizing the door memory");
  }
  mapping_ = mmap(nullptr, platform::kMemorySize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(), 0);
  if (mapping_ == MAP_FAILED) {
    mapping_ = nullptr;
    throw std::system_error(errno, std::generic_category(), "mapping the door memory");
  }
  memory_ = std::make_unique<platform::Memory>(static_cast<uint8_t*>(mapping_));
}

SharedMemory::~SharedMemory() {
  // Built on the mapping, so it goes before the pages do.
  memory_.reset();
  if (mapping_ != nullptr) munmap(mapping_, platform::kMemorySize);
}

}  // namespace host
