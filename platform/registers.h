// The 16-bit register set that a software interrupt passes in and out.
#ifndef TALVO_PLATFORM_REGISTERS_H_
#define TALVO_PLATFORM_REGISTERS_H_

#include <cstdint>

namespace platform {

struct Registers {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, ds = 0, es = 0;

  uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
  uint8_t al() const { return static_cast<uint8_t>(ax); }
  void set_ah(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | v << 8); }
  void set_al(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
  uint8_t ch() const { return static_cast<uint8_t>(cx >> 8); }
  uint8_t cl() const { return static_cast<uint8_t>(cx); }
  uint8_t dh() const { return static_cast<uint8_t>(dx >> 8); }
  uint8_t dl() const { return static_cast<uint8_t>(dx); }
  void set_cx(uint8_t high, uint8_t low) { cx = static_cast<uint16_t>(high << 8 | low); }
  void set_dx(uint8_t high, uint8_t low) { dx = static_cast<uint16_t>(high << 8 | low); }

  friend bool operator==(const Registers&, const Registers&) = default;
};

// Software interrupt vectors.
constexpr uint8_t kDosInterrupt = 0x21;
constexpr uint8_t kHostInterrupt = 0x62;
// Functions of interrupt 21h that the platform answers.
constexpr uint8_t kDosHostPresence = 0x80;
constexpr uint8_t kDosTimeOfDay = 0x2C;
// What a present host answers in AX to the presence check.
constexpr uint16_t kHostPresentSignature = 0x1956;

}  // namespace platform

#endif  // TALVO_PLATFORM_REGISTERS_H_
