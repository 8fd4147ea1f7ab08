// The machine under the door: its memory, its clocks, its random source,
// its console (standard output) and its software interrupts.
//
//   interrupt 21h AH=80h  the host presence check: answered by the host, or
//                         AX=0 when the door has no host;
//   interrupt 21h AH=2Ch  the time of day: CH hour, CL minute, DH second,
//                         DL hundredths, from the Clock;
//   interrupt 62h         the host's services.
//
// The door's own far data lives in its data segment (data_segment()).
#ifndef TALVO_PLATFORM_MACHINE_H_
#define TALVO_PLATFORM_MACHINE_H_

#include <cstdint>
#include <ostream>

#include "platform/clock.h"
#include "platform/host_port.h"
#include "platform/memory.h"
#include "platform/random_source.h"
#include "platform/registers.h"

namespace platform {

class Machine {
 public:
  // `host` may be null: a door without a host. `random` may be null: the
  // system's random source. Everything passed in must outlive the machine.
  Machine(Memory& memory, Clock& clock, HostPort* host, uint16_t data_segment,
          std::ostream& console, RandomSource* random = nullptr);

  void interrupt(uint8_t vector, Registers& registers);

  Memory& memory() { return memory_; }
  Clock& clock() { return clock_; }
  RandomSource& random() { return random_ != nullptr ? *random_ : system_random_; }
  std::ostream& console() { return console_; }
  uint16_t data_segment() const { return data_segment_; }
  bool has_host() const { return host_ != nullptr; }

 private:
  Memory& memory_;
  Clock& clock_;
  HostPort* host_;
  uint16_t data_segment_;
  std::ostream& console_;
  RandomSource* random_;
  SystemRandomSource system_random_;
};

}  // namespace platform

#endif  // TALVO_PLATFORM_MACHINE_H_
