/*
 * Builds the address space by reserving one private region and replacing parts of it with shared
 * memfd mappings, so the host reaches all of it through one base pointer. The constructor lays
 * down the tables; fresh_segment later swaps in a new memfd for a data segment at a fixed place.
 */
#include "host/doors/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/link_protocol.h"

namespace host {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

platform::UniqueFd sized_memfd(const char* name, uint32_t size) {
  platform::UniqueFd fd(memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd.valid()) fail(std::string("memfd_create for ") + name);
  if (ftruncate(fd.get(), size) != 0) fail(std::string("sizing ") + name);
  return fd;
}

}  // namespace

SharedMemory::SharedMemory() {
  // MAP_NORESERVE and anonymous pages mean that untouched parts of the region take up no memory.
  mapping_ = mmap(nullptr, platform::kMemorySize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                  -1, 0);
  if (mapping_ == MAP_FAILED) {
    mapping_ = nullptr;
    fail("reserving the door memory");
  }
  tables_ = sized_memfd("vindel-tables", platform::kTablesSize);
  if (mmap(static_cast<uint8_t*>(mapping_) + platform::kTablesLinear, platform::kTablesSize, PROT_READ | PROT_WRITE,
           MAP_SHARED | MAP_FIXED, tables_.get(), 0) == MAP_FAILED) {
    fail("mapping the host's tables");
  }
  // Sealing must follow the mmap above: F_SEAL_FUTURE_WRITE keeps existing writable mappings but
  // refuses new ones, the host's included.
  if (fcntl(tables_.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL) != 0) {
    fail("sealing the host's tables");
  }
  memory_ = std::make_unique<platform::Memory>(static_cast<uint8_t*>(mapping_));
}

SharedMemory::~SharedMemory() {
  // The Memory object is built on the mapping's address, so it goes first.
  memory_.reset();
  if (mapping_ != nullptr) munmap(mapping_, platform::kMemorySize);
}

platform::UniqueFd SharedMemory::fresh_segment(uint32_t linear, uint32_t size) {
  const long page = sysconf(_SC_PAGESIZE);
  // The sum is taken in 64 bits: linear 0xFFFFF000 with size 0x1000 would wrap to 0 in 32 bits and
  // pass. The overlap test can then add in 32 bits, as it is reached only when the sum fits. A
  // segment may touch the tables' edge but not cross it.
  if (linear % page != 0 || size % page != 0 || linear + uint64_t{size} > platform::kMemorySize ||
      (linear < platform::kTablesLinear + platform::kTablesSize && linear + size > platform::kTablesLinear)) {
    // fail() builds its exception from errno, which no system call has set here.
    errno = EINVAL;
    fail("a data segment at linear " + std::to_string(linear));
  }
  platform::UniqueFd segment = sized_memfd("vindel-segment", size);
  if (fcntl(segment.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) fail("sealing a data segment");
  // MAP_FIXED replaces whatever was mapped in this range, so the host loses its view of the slot's
  // previous segment here.
  if (mmap(static_cast<uint8_t*>(mapping_) + linear, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED,
           segment.get(), 0) == MAP_FAILED) {
    fail("mapping a data segment");
  }
  return segment;
}

}  // namespace host
