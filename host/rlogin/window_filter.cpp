/*
 * Matches window changes byte by byte, with partial_ carrying the candidate from one feed() to the
 * next: its first four bytes must equal kMagic, the other eight are taken whatever they are.
 */
#include "host/rlogin/window_filter.h"

namespace host {
namespace {

constexpr unsigned char kMagic[] = {0xFF, 0xFF, 's', 's'};

uint16_t big_endian(const std::string& bytes, size_t at) {
  // Without the cast a byte from 0x80 up could be negative and spoil the sum. 00 50 gives 80.
  const auto high = static_cast<unsigned char>(bytes[at]);
  const auto low = static_cast<unsigned char>(bytes[at + 1]);
  return static_cast<uint16_t>((high << 8) | low);
}

}  // namespace

void WindowFilter::feed(std::string_view bytes, std::string& keys, std::optional<RloginWindow>& window) {
  for (char c : bytes) take(static_cast<unsigned char>(c), keys, window);
}

void WindowFilter::take(unsigned char byte, std::string& keys, std::optional<RloginWindow>& window) {
  if (partial_.size() < sizeof kMagic && byte != kMagic[partial_.size()]) {
    if (partial_.empty()) {
      keys.push_back(static_cast<char>(byte));
      return;
    }
    // Not a change after all: its first byte is the caller's, and the rest
    // (with this one) may still begin one.
    std::string rest = partial_.substr(1);
    keys.push_back(partial_[0]);
    partial_.clear();
    // For FF FF FF 's' 's' the third FF fails: one FF goes to keys, the other two are taken again,
    // and partial_ is back at FF FF, so the change is still found.
    for (char c : rest) take(static_cast<unsigned char>(c), keys, window);
    take(byte, keys, window);
    return;
  }
  partial_.push_back(static_cast<char>(byte));
  if (partial_.size() < kSequenceSize) return;
  window = RloginWindow{.rows = big_endian(partial_, 4), .columns = big_endian(partial_, 6)};
  partial_.clear();
}

}  // namespace host
