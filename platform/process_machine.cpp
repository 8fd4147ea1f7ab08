/*
 * Builds a door's machine from the descriptors and segment number in the environment, or one with
 * private memory and no host when that fails. With a host, the door reads the mapped windows
 * directly, while its writes into the tables come back through forward_write and leave as
 * interrupts on the port. The memory view must exist before the port and the machine that refer to
 * it, and teardown runs the other way.
 */
#include "platform/process_machine.h"

#include <sys/mman.h>
#include <sys/prctl.h>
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
  // strtol reports overflow through errno and does not clear it on success, so an older error
  // would look like a failure.
  errno = 0;
  long value = std::strtol(text, &end, base);
  // Trailing characters are refused too: "12x" leaves end at the x.
  if (errno != 0 || *end != '\0' || value < 0) return -1;
  return value;
}

off_t file_size(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 ? info.st_size : -1;
}

}  // namespace

ProcessMachine::ProcessMachine(std::ostream& console) {
  long link_fd = environment_number(kLinkFdVariable, 10);
  long tables_fd = environment_number(kMemoryFdVariable, 10);
  long segment_fd = environment_number(kSegmentFdVariable, 10);
  long segment = environment_number(kDataSegmentVariable, 16);
  if (link_fd < 0 || tables_fd < 0 || segment_fd < 0 || segment < 0 || segment > 0xFFFF) {
    no_host_reason_ = "no host link in the environment";
  } else {
    // These own the two descriptors for this block only; the mappings stay valid after a close.
    UniqueFd tables(static_cast<int>(tables_fd));
    UniqueFd own_segment(static_cast<int>(segment_fd));
    if (map_view(tables.get(), own_segment.get(), static_cast<uint16_t>(segment))) {
      std::optional<SocketHostPort::PostingArea> posting;
      const char* posted_texts = std::getenv(kPostedTextsVariable);
      if (posted_texts != nullptr && std::strcmp(posted_texts, "1") == 0) {
        // The area is the data segment's window in linear addresses: segment 0x3000 begins at
        // 0x30000.
        const uint32_t begin = static_cast<uint32_t>(segment) * 16;
        posting = SocketHostPort::PostingArea{&*shared_memory_, begin, begin + segment_size_};
      }
      port_ = std::make_unique<SocketHostPort>(UniqueFd(static_cast<int>(link_fd)), posting);
      // The tables are mapped without write permission, so a direct store would fault. Forwarding
      // is set before the machine is handed out.
      shared_memory_->forward_writes(kTablesLinear, kTablesLinear + kTablesSize, this);
      prctl(PR_SET_DUMPABLE, 0);
    }
  }
  // Tests the port, not the variables, so a failed map_view also ends in the machine without a
  // host.
  if (port_) {
    machine_ = std::make_unique<Machine>(*shared_memory_, clock_, port_.get(),
                                         static_cast<uint16_t>(segment), console);
  } else {
    private_memory_.emplace();
    machine_ = std::make_unique<Machine>(*private_memory_, clock_, nullptr, 0x3000, console);
  }
}

bool ProcessMachine::map_view(int tables_fd, int segment_fd, uint16_t segment) {
  const uint32_t segment_linear = uint32_t{segment} * 16;
  const off_t segment_size = file_size(segment_fd);
  const long page = sysconf(_SC_PAGESIZE);
  // MAP_FIXED needs page-aligned addresses, and the segment must neither leave the space nor
  // overlap the tables, whose pages it would replace. The tables end at 0x25000, so with 4096-byte
  // pages segment 0x2500 is accepted and 0x2400 refused.
  if (file_size(tables_fd) != static_cast<off_t>(kTablesSize) || segment_size <= 0 || segment_size % page != 0 ||
      segment_linear % page != 0 || segment_linear + static_cast<uint64_t>(segment_size) > kMemorySize ||
      (segment_linear < kTablesLinear + kTablesSize && segment_linear + segment_size > kTablesLinear)) {
    no_host_reason_ = "the shared memory descriptors are not usable";
    return false;
  }
  // Reserves the whole space first, so that the MAP_FIXED calls below replace pages of this
  // mapping and nothing else.
  void* space = mmap(nullptr, kMemorySize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (space == MAP_FAILED) {
    no_host_reason_ = std::string("reserving the door's memory failed: ") + std::strerror(errno);
    return false;
  }
  // Recorded before the windows are laid, so the destructor unmaps the space even if a later step
  // fails.
  mapping_ = space;
  uint8_t* base = static_cast<uint8_t*>(space);
  if (mmap(base + kTablesLinear, kTablesSize, PROT_READ, MAP_SHARED | MAP_FIXED, tables_fd, 0) == MAP_FAILED) {
    no_host_reason_ = std::string("mapping the host's tables failed: ") + std::strerror(errno);
    return false;
  }
  if (mmap(base + segment_linear, static_cast<size_t>(segment_size), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED,
           segment_fd, 0) == MAP_FAILED) {
    no_host_reason_ = std::string("mapping the door's data segment failed: ") + std::strerror(errno);
    return false;
  }
  shared_memory_.emplace(base);
  segment_size_ = static_cast<uint32_t>(segment_size);
  return true;
}

void ProcessMachine::forward_write(uint32_t linear, const uint8_t* bytes, size_t length) {
  // Sends the write in order, in pieces of at most eight bytes: 20 bytes go as 8, 8 and 4. If one
  // interrupt throws, the pieces before it have already been sent.
  FarAddress at = FarAddress::from_linear(linear);
  while (length > 0) {
    const size_t piece = length < kTableWriteBytes ? length : kTableWriteBytes;
    // Zeroed so that a short piece leaves the unused register bytes 0: bytes 41 42 43 give AX =
    // 0x4241, DX = 0x0043.
    uint8_t words[kTableWriteBytes] = {};
    std::memcpy(words, bytes, piece);
    Registers registers;
    registers.es = at.segment;
    registers.bx = at.offset;
    registers.cx = static_cast<uint16_t>(piece);
    registers.ax = load16(words);
    registers.dx = load16(words + 2);
    registers.si = load16(words + 4);
    registers.di = load16(words + 6);
    port_->interrupt(kTableWriteVector, registers);
    at = at.plus(static_cast<uint32_t>(piece));
    bytes += piece;
    length -= piece;
  }
}

ProcessMachine::~ProcessMachine() {
  // The machine holds a plain pointer to the port, so it goes first; the mapping goes last, once
  // neither can use it.
  machine_.reset();
  port_.reset();
  if (mapping_ != nullptr) munmap(mapping_, kMemorySize);
}

}  // namespace platform
