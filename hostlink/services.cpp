// The interrupt services of the host, one call each: load the registers,
// raise interrupt 62h (or 21h for the presence check), return AX where the
// service has a result.
#include "hostlink/hostlink.h"

namespace hostlink {

using platform::Registers;

// Turns each host service into one interrupt with its arguments in registers. The wrappers load a
// register set, and this method adds the service number in AH, raises the interrupt and hands back
// the registers as the host left them. The set is passed by value, so a caller's own copy stays
// unchanged. The wrappers make a single try and pass on the raw answer; retrying on busy is left
// to host_send and host_receive.
platform::Registers HostLink::call(uint8_t service, Registers registers) {
  registers.set_ah(service);
  machine_.interrupt(platform::kHostInterrupt, registers);
  return registers;
}

uint16_t HostLink::host_present() {
  Registers registers;
  registers.set_ah(platform::kDosHostPresence);
  machine_.interrupt(platform::kDosInterrupt, registers);
  // BX counts only when AX holds the signature; otherwise the result is 0, which host_attach takes
  // as no host.
  return registers.ax == platform::kHostPresentSignature ? registers.bx : 0;
}

// Polling loops such as await_completion call this between looks, to give the host its turn.
void HostLink::host_yield() { call(kServiceYield, {}); }

static Registers with_dx(uint16_t dx) {
  Registers r;
  r.dx = dx;
  return r;
}
static Registers with_bx(uint16_t bx) {
  Registers r;
  r.bx = bx;
  return r;
}
// A far address goes in as ES:BX, so a service that needs BX for a plain value must take its
// address elsewhere.
static Registers with_es_bx(FarAddress address) {
  Registers r;
  r.es = address.segment;
  r.bx = address.offset;
  return r;
}

uint16_t HostLink::host_service_2(uint16_t value) { return call(kService2, with_dx(value)).ax; }
uint16_t HostLink::host_service_3(uint16_t value) { return call(kService3, with_dx(value)).ax; }
uint16_t HostLink::host_service_4(uint16_t value) { return call(kService4, with_dx(value)).ax; }
void HostLink::host_service_5(uint16_t value) { call(kService5, with_bx(value)); }
void HostLink::host_service_6() { call(kService6, {}); }
uint16_t HostLink::host_service_7(FarAddress address, uint16_t value) {
  Registers r = with_es_bx(address);
  r.cx = value;
  return call(kService7, r).ax;
}
void HostLink::host_service_8(uint16_t value) { call(kService8, with_bx(value)); }
void HostLink::host_service_9(uint16_t value) { call(kService9, with_bx(value)); }

uint16_t HostLink::host_message_waiting(uint16_t channel) {
  // Nonzero means that a message is there; it is not fetched by asking.
  return call(kServiceMessageWaiting, with_dx(channel)).ax;
}

// The message is addressed by DS:SI with its length in CX. kPutBusy comes back as it is, for
// host_send to retry.
uint16_t HostLink::host_put_message(uint16_t channel, FarAddress message, uint16_t length) {
  Registers r = with_dx(channel);
  r.ds = message.segment;
  r.si = message.offset;
  r.cx = length;
  return call(kServicePutMessage, r).ax;
}

uint16_t HostLink::host_get_message(uint16_t channel, FarAddress buffer, uint16_t most_bytes) {
  Registers r = with_dx(channel);
  r.ds = buffer.segment;
  r.si = buffer.offset;
  // The limit must match the room at the buffer, since the host gets no other word of its size.
  r.cx = most_bytes;
  return call(kServiceGetMessage, r).ax;
}

void HostLink::host_begin_start() { call(kServiceBeginStart, {}); }
void HostLink::host_end_start() { call(kServiceEndStart, {}); }

uint16_t HostLink::host_start_program(FarAddress command_line, uint16_t value) {
  Registers r = with_es_bx(command_line);
  r.cx = value;
  // DX is always 1 here; start_door takes only the answer 1 in AX as a start under way.
  r.dx = 1;
  return call(kServiceStartProgram, r).ax;
}

void HostLink::host_service_16() { call(kService16, {}); }

uint16_t HostLink::host_own_program_index(FarAddress cell) {
  return call(kServiceOwnProgramIndex, with_es_bx(cell)).ax;
}

// The table's address is not in AX: the host stores it in the cell, and the caller reads it there.
void HostLink::host_program_table(FarAddress cell) { call(kServiceProgramTable, with_es_bx(cell)); }

int16_t HostLink::host_poll_start() {
  // The cast makes FFFFh come out as -1, so that start_door can tell failure from a program index.
  return static_cast<int16_t>(call(kServicePollStart, {}).ax);
}

uint16_t HostLink::host_service_20(uint16_t bx, FarAddress address, uint16_t cx) {
  Registers r = with_bx(bx);
  // BX already carries a plain value, so the address goes in DS:DX.
  r.ds = address.segment;
  r.dx = address.offset;
  r.cx = cx;
  return call(kService20, r).ax;
}
uint16_t HostLink::host_service_21(uint16_t bx, FarAddress address, uint16_t cx) {
  Registers r = with_bx(bx);
  r.ds = address.segment;
  r.dx = address.offset;
  r.cx = cx;
  return call(kService21, r).ax;
}
uint16_t HostLink::host_service_22(FarAddress address, uint16_t cx, uint16_t dx) {
  Registers r = with_es_bx(address);
  r.cx = cx;
  r.dx = dx;
  return call(kService22, r).ax;
}
uint16_t HostLink::host_service_23(FarAddress address, uint16_t cx, uint16_t dx) {
  Registers r = with_es_bx(address);
  r.cx = cx;
  r.dx = dx;
  return call(kService23, r).ax;
}
uint16_t HostLink::host_service_24(uint16_t value) { return call(kService24, with_bx(value)).ax; }

}  // namespace hostlink
