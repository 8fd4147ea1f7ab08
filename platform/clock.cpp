/*
 * Reads the system's wall clock as local time to the hundredth of a second, and its monotonic
 * clock in milliseconds.
 */
#include "platform/clock.h"

#include <sys/time.h>
#include <time.h>

namespace platform {

DayTime SystemClock::time_of_day() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  time_t seconds = now.tv_sec;
  struct tm local;
  localtime_r(&seconds, &local);
  DayTime t;
  t.hour = static_cast<uint8_t>(local.tm_hour);
  t.minute = static_cast<uint8_t>(local.tm_min);
  // tm_sec can be 60 in a leap second; it is held at 59.
  t.second = static_cast<uint8_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
  t.hundredths = static_cast<uint8_t>(now.tv_usec / 10000);
  return t;
}

int64_t SystemClock::monotonic_ms() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

}  // namespace platform
