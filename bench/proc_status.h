// Figures of a process from /proc/PID/status, for the benchmarks.
//
//   long peak = status_kib("self", "VmHWM:");   // or a process id
#ifndef TALVO_BENCH_PROC_STATUS_H_
#define TALVO_BENCH_PROC_STATUS_H_

#include <fstream>
#include <string>

namespace bench {

// The value in KiB of `key` ("VmRSS:", "VmHWM:", ...); -1 when not found.
inline long status_kib(const std::string& process, const std::string& key) {
  std::ifstream status("/proc/" + process + "/status");
  std::string word;
  while (status >> word) {
    if (word == key) {
      long kib = -1;
      status >> kib;
      return kib;
    }
  }
  return -1;
}

}  // namespace bench

#endif  // TALVO_BENCH_PROC_STATUS_H_
