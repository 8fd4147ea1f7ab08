// The host's view of the emulated address space, and the memfds that the
// doors map. Owns the descriptors and the mappings.
//
//   SharedMemory shared;
//   HostCore core(shared.memory(), ...);
//   platform::UniqueFd segment = shared.fresh_segment(linear, size);
//   ... the door inherits shared.tables_fd() and segment ...
//
// The space is one contiguous 0x110000-byte region: private zeros, with
// MAP_FIXED|MAP_SHARED windows laid over it:
//   - the tables' memfd at kTablesLinear (the user, node and program tables
//     and the host block), mapped writable by the host and then sealed with
//     F_SEAL_SHRINK|F_SEAL_GROW|F_SEAL_FUTURE_WRITE|F_SEAL_SEAL: no process
//     can change its size, and every later mapping (a door's, also through
//     /proc/self/fd) can only be read-only;
//   - one memfd per data segment, made anew for every door that starts
//     (fresh_segment()), so that the next program of a slot never shares a
//     page with a dead one (or with anything that dead one left running),
//     sealed with F_SEAL_SHRINK|F_SEAL_GROW|F_SEAL_SEAL.
// A door gets the tables' memfd and its own data segment's memfd, nothing
// else (platform/link_protocol.h), so it never sees another program's data
// segment, and a change of size that would make the host fault is refused.
#ifndef TALVO_HOST_DOORS_SHARED_MEMORY_H_
#define TALVO_HOST_DOORS_SHARED_MEMORY_H_

#include <cstdint>
#include <memory>

#include "platform/memory.h"
#include "platform/unique_fd.h"

namespace host {

class SharedMemory {
 public:
  // Throws std::system_error when the space cannot be made or mapped.
  SharedMemory();
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  platform::Memory& memory() { return *memory_; }
  int tables_fd() const { return tables_.get(); }
  // A zeroed memfd of `size` bytes, now the host's memory at `linear`
  // (whole pages, outside the tables): the descriptor for the door that
  // will use it. Throws std::system_error when it cannot be made.
  platform::UniqueFd fresh_segment(uint32_t linear, uint32_t size);

 private:
  platform::UniqueFd tables_;
  void* mapping_ = nullptr;
  std::unique_ptr<platform::Memory> memory_;
};

}  // namespace host

#endif  // TALVO_HOST_DOORS_SHARED_MEMORY_H_
