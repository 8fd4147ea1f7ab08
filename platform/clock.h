// The clocks a door reads: the time of day (for card draws, through
// interrupt 21h function 2Ch) and a monotonic clock (for every deadline, so
// that no wait hangs when the day rolls over at midnight).
//
// SystemClock reads the real clocks; tests pass a Clock of their own.
#ifndef TALVO_PLATFORM_CLOCK_H_
#define TALVO_PLATFORM_CLOCK_H_

#include <cstdint>

namespace platform {

struct DayTime {
  uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual DayTime time_of_day() = 0;
  // Milliseconds on a clock that never goes back and ignores the date.
  virtual int64_t monotonic_ms() = 0;
};

class SystemClock : public Clock {
 public:
  DayTime time_of_day() override;
  int64_t monotonic_ms() override;
};

}  // namespace platform

#endif  // TALVO_PLATFORM_CLOCK_H_
