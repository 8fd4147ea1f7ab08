/*
 * Implements bounds-checked reads and writes on one flat run of bytes, either owned here or mapped
 * by the caller. A write checks its range first, then asks whether it touches the forwarded range;
 * if so, the forwarder gets the whole write and the local bytes are left alone. Reads come from
 * the local bytes, so they show a forwarded write only once the other side has made it there.
 */
#include "platform/memory.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace platform {

std::string to_string(FarAddress address) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X", address.segment, address.offset);
  return text;
}

// Relies on owned_ being declared before bytes_, so the vector exists when its pointer is taken.
// The vector must not be resized afterwards.
Memory::Memory() : owned_(kMemorySize, 0), bytes_(owned_.data()) {}

Memory::Memory(uint8_t* mapped_bytes) : bytes_(mapped_bytes) {}

void Memory::check(uint32_t linear, size_t length) const {
  // Compares with the room left instead of adding, so a huge length cannot wrap past the test. At
  // 0x10FFFF one byte is left: length 1 passes, 2 throws. Length 0 passes even at kMemorySize.
  if (linear > kMemorySize || length > kMemorySize - linear) {
    char text[96];
    std::snprintf(text, sizeof text, "memory access of %zu bytes at linear %05X leaves the %X-byte space",
                  length, linear, kMemorySize);
    throw MemoryError(text);
  }
}

void Memory::forward_writes(uint32_t begin, uint32_t end, WriteForwarder* forwarder) {
  forward_begin_ = begin;
  forward_end_ = end;
  forwarder_ = forwarder;
}

bool Memory::touches_forwarded(uint32_t linear, size_t length) const {
  // Both ranges are half-open: a write that ends exactly at forward_begin_ stays local.
  return forwarder_ != nullptr && length != 0 && linear < forward_end_ && linear + length > forward_begin_;
}

bool Memory::forwarded(uint32_t linear, const void* bytes, size_t length) {
  if (!touches_forwarded(linear, length)) return false;
  forwarder_->forward_write(linear, static_cast<const uint8_t*>(bytes), length);
  return true;
}

uint8_t Memory::read8(uint32_t linear) const {
  check(linear, 1);
  return bytes_[linear];
}
uint16_t Memory::read16(uint32_t linear) const {
  check(linear, 2);
  return load16(bytes_ + linear);
}
uint32_t Memory::read32(uint32_t linear) const {
  check(linear, 4);
  return load32(bytes_ + linear);
}
void Memory::write8(uint32_t linear, uint8_t value) {
  check(linear, 1);
  if (!forwarded(linear, &value, 1)) bytes_[linear] = value;
}
void Memory::write16(uint32_t linear, uint16_t value) {
  check(linear, 2);
  // The bytes are laid out little-endian first, so the forwarder and the local copy get the same
  // ones.
  uint8_t bytes[2];
  store16(bytes, value);
  if (!forwarded(linear, bytes, 2)) std::memcpy(bytes_ + linear, bytes, 2);
}
void Memory::write32(uint32_t linear, uint32_t value) {
  check(linear, 4);
  uint8_t bytes[4];
  store32(bytes, value);
  if (!forwarded(linear, bytes, 4)) std::memcpy(bytes_ + linear, bytes, 4);
}
void Memory::read_bytes(uint32_t linear, void* destination, size_t length) const {
  check(linear, length);
  if (length != 0) std::memcpy(destination, bytes_ + linear, length);
}
void Memory::write_bytes(uint32_t linear, const void* source, size_t length) {
  check(linear, length);
  if (length != 0 && !forwarded(linear, source, length)) std::memcpy(bytes_ + linear, source, length);
}
void Memory::fill(uint32_t linear, uint8_t value, size_t length) {
  check(linear, length);
  if (length == 0) return;
  if (touches_forwarded(linear, length)) {
    // The forwarder takes a pointer to real bytes, so the repeated value is spelled out in a
    // buffer.
    std::vector<uint8_t> bytes(length, value);
    forwarder_->forward_write(linear, bytes.data(), length);
    return;
  }
  std::memset(bytes_ + linear, value, length);
}

std::string Memory::read_text(uint32_t linear, size_t max_length) const {
  check(linear, 0);
  size_t available = kMemorySize - linear;
  // The scan stops at the end of the space: four bytes before it, a max_length of 100 becomes 4.
  size_t limit = max_length < available ? max_length : available;
  const uint8_t* start = bytes_ + linear;
  const void* nul = std::memchr(start, 0, limit);
  size_t length = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - start) : limit;
  return std::string(reinterpret_cast<const char*>(start), length);
}

void Memory::write_text(uint32_t linear, std::string_view text) {
  check(linear, text.size() + 1);
  if (touches_forwarded(linear, text.size() + 1)) {
    // A string_view need not end in a NUL, so a copy carries text and NUL in one forwarded write.
    std::string with_nul(text);
    with_nul.push_back('\0');
    forwarder_->forward_write(linear, reinterpret_cast<const uint8_t*>(with_nul.data()), with_nul.size());
    return;
  }
  if (!text.empty()) std::memcpy(bytes_ + linear, text.data(), text.size());
  bytes_[linear + text.size()] = 0;
}

}  // namespace platform
