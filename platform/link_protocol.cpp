/*
 * Packs a register set into sixteen bytes and back; both word lists must keep one order, or values
 * would land in the wrong registers.
 */
#include "platform/link_protocol.h"

#include "platform/memory.h"

namespace platform {

void encode_registers(const Registers& r, uint8_t* p) {
  const uint16_t words[8] = {r.ax, r.bx, r.cx, r.dx, r.si, r.di, r.ds, r.es};
  for (int i = 0; i < 8; ++i) store16(p + 2 * i, words[i]);
}

Registers decode_registers(const uint8_t* p) {
  Registers r;
  uint16_t* words[8] = {&r.ax, &r.bx, &r.cx, &r.dx, &r.si, &r.di, &r.ds, &r.es};
  for (int i = 0; i < 8; ++i) *words[i] = load16(p + 2 * i);
  return r;
}

}  // namespace platform
