/*
 * Routes a door's software interrupts: the time of day is answered here from the Clock, host or no
 * host, and the rest go to the host, whose exceptions reach the caller.
 */
#include "platform/machine.h"

namespace platform {

Machine::Machine(Memory& memory, Clock& clock, HostPort* host, uint16_t data_segment,
                 std::ostream& console, RandomSource* random)
    : memory_(memory), clock_(clock), host_(host), data_segment_(data_segment), console_(console), random_(random) {}

void Machine::interrupt(uint8_t vector, Registers& registers) {
  if (vector == kDosInterrupt && registers.ah() == kDosTimeOfDay) {
    DayTime now = clock_.time_of_day();
    registers.set_cx(now.hour, now.minute);
    registers.set_dx(now.second, now.hundredths);
    return;
  }
  if (host_ == nullptr) {
    // Other registers keep what the caller passed in.
    registers.ax = 0;  // nobody answers: the presence check fails
    return;
  }
  host_->interrupt(vector, registers);
}

}  // namespace platform
