// The emulated real-mode address space shared by the host and its doors.
//
// One space of kMemorySize bytes (1 MiB + 64 KiB). A far address is a 16-bit
// offset and a 16-bit segment; its linear address is segment * 16 + offset.
// Every access is bounds-checked: an address or length that leaves the space
// throws MemoryError naming the address, never touching other memory.
// Multi-byte fields are little-endian and go through the helpers below, never
// through casts of packed structs.
//
// A Memory either owns its bytes (tests, in-process hosts) or views bytes
// mapped by someone else (the memfd shared by the host and door processes).
#ifndef TALVO_PLATFORM_MEMORY_H_
#define TALVO_PLATFORM_MEMORY_H_

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

constexpr uint32_t kMemorySize = 0x110000;

struct FarAddress {
  uint16_t offset = 0;
  uint16_t segment = 0;

  constexpr uint32_t linear() const { return uint32_t{segment} * 16u + offset; }
  // The far address of a linear address, in the normal form (offset < 16).
  static constexpr FarAddress from_linear(uint32_t linear_address) {
    return FarAddress{static_cast<uint16_t>(linear_address & 0xF),
                      static_cast<uint16_t>(linear_address >> 4)};
  }
  // The address `bytes` further on. Keeps the segment while the offset fits.
  constexpr FarAddress plus(uint32_t bytes) const {
    uint32_t moved = uint32_t{offset} + bytes;
    if (moved <= 0xFFFF) return FarAddress{static_cast<uint16_t>(moved), segment};
    return from_linear(linear() + bytes);
  }
  // The 32-bit form stored in messages and tables: offset in the low word.
  constexpr uint32_t packed() const { return uint32_t{segment} << 16 | offset; }
  static constexpr FarAddress unpack(uint32_t value) {
    return FarAddress{static_cast<uint16_t>(value & 0xFFFF), static_cast<uint16_t>(value >> 16)};
  }
  friend constexpr bool operator==(FarAddress, FarAddress) = default;
};

std::string to_string(FarAddress address);

class MemoryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Takes the writes into a range of the space that the Memory's owner cannot
// make itself (a door's read-only view of the host's tables): the host makes
// them, or refuses by throwing.
class WriteForwarder {
 public:
  virtual ~WriteForwarder() = default;
  virtual void forward_write(uint32_t linear, const uint8_t* bytes, size_t length) = 0;
};

class Memory {
 public:
  // Owns a zeroed space.
  Memory();
  // Views a space of kMemorySize bytes that the caller keeps alive.
  explicit Memory(uint8_t* mapped_bytes);

  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  uint8_t read8(uint32_t linear) const;
  uint16_t read16(uint32_t linear) const;
  uint32_t read32(uint32_t linear) const;
  void write8(uint32_t linear, uint8_t value);
  void write16(uint32_t linear, uint16_t value);
  void write32(uint32_t linear, uint32_t value);
  void read_bytes(uint32_t linear, void* destination, size_t length) const;
  void write_bytes(uint32_t linear, const void* source, size_t length);
  void fill(uint32_t linear, uint8_t value, size_t length);
  // The NUL-terminated text at `linear`, reading at most `max_length` bytes;
  // a text with no NUL within them is cut there.
  std::string read_text(uint32_t linear, size_t max_length) const;
  // Writes the text and its NUL.
  void write_text(uint32_t linear, std::string_view text);

  uint8_t read8(FarAddress a) const { return read8(a.linear()); }
  uint16_t read16(FarAddress a) const { return read16(a.linear()); }
  uint32_t read32(FarAddress a) const { return read32(a.linear()); }
  FarAddress read_far(FarAddress a) const { return FarAddress::unpack(read32(a)); }
  void write8(FarAddress a, uint8_t v) { write8(a.linear(), v); }
  void write16(FarAddress a, uint16_t v) { write16(a.linear(), v); }
  void write32(FarAddress a, uint32_t v) { write32(a.linear(), v); }
  void write_far(FarAddress a, FarAddress v) { write32(a.linear(), v.packed()); }
  std::string read_text(FarAddress a, size_t max_length) const {
    return read_text(a.linear(), max_length);
  }

  // Throws MemoryError unless [linear, linear + length) lies in the space.
  void check(uint32_t linear, size_t length) const;

  // From now on every write that touches [begin, end) goes, whole, to
  // `forwarder` instead of the bytes. Reads are not affected.
  void forward_writes(uint32_t begin, uint32_t end, WriteForwarder* forwarder);

  uint8_t* data() { return bytes_; }

 private:
  bool touches_forwarded(uint32_t linear, size_t length) const;
  // True when the write was forwarded (and so is done).
  bool forwarded(uint32_t linear, const void* bytes, size_t length);

  std::vector<uint8_t> owned_;
  uint8_t* bytes_;
  uint32_t forward_begin_ = 0;
  uint32_t forward_end_ = 0;
  WriteForwarder* forwarder_ = nullptr;
};

// Little-endian field helpers for byte buffers outside the emulated space
// (message payloads, file records).
inline uint16_t load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t load32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline void store16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace platform

#endif  // TALVO_PLATFORM_MEMORY_H_
