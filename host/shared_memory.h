// The emulated address space as a memfd, mapped shared: the host's view of
// the memory that every door process maps too. Owns the descriptor and the
// mapping.
#ifndef TALVO_HOST_SHARED_MEMORY_H_
#define TALVO_HOST_SHARED_MEMORY_H_

#include <memory>

#include "platform/memory.h"
#include "platform/unique_fd.h"

namespace host {

class SharedMemory {
 public:
  // Throws std::system_error when the memfd cannot be made or mapped.
  SharedMemory();
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  platform::Memory& memory() { return *memory_; }
  int fd() const { return fd_.get(); }

 private:
  platform::UniqueFd fd_;
  void* mapping_ = nullptr;
  std::unique_ptr<platform::Memory> memory_;
};

}  // namespace host

#endif  // TALVO_HOST_SHARED_MEMORY_H_
