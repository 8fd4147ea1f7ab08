// CPU pinning for the benchmarks that measure two processes talking: the
// two CPUs they are pinned to (the last two this process may run on), so
// that every comparison of one run puts its two sides on the same pair.
//
//   CpuPair cpus = bench_cpu_pair();     // {-1, -1}: no pinning possible
//   ScopedPin pin(cpus.host);             // this thread, until pin goes
//
// BENCH_PIN=0 in the environment turns pinning off.
#ifndef TALVO_BENCH_PINNING_H_
#define TALVO_BENCH_PINNING_H_

#include <sched.h>

#include <cstdlib>
#include <cstring>

namespace bench {

struct CpuPair {
  int host = -1;
  int door = -1;
  bool pinned() const { return host >= 0; }
};

inline CpuPair bench_cpu_pair() {
  static const CpuPair pair = [] {
    CpuPair found;
    const char* setting = std::getenv("BENCH_PIN");
    if (setting != nullptr && std::strcmp(setting, "0") == 0) return found;
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return found;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
      if (!CPU_ISSET(cpu, &allowed)) continue;
      if (found.door < 0) {
        found.door = cpu;
      } else {
        found.host = cpu;
        return found;
      }
    }
    return CpuPair{};
  }();
  return pair;
}

// Pins the calling thread to `cpu` while it lives (nothing for -1) and
// gives back the CPUs it had.
class ScopedPin {
 public:
  explicit ScopedPin(int cpu) {
    if (cpu < 0 || sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(cpu, &only);
    active_ = sched_setaffinity(0, sizeof only, &only) == 0;
  }
  ~ScopedPin() {
    if (active_) (void)sched_setaffinity(0, sizeof saved_, &saved_);
  }
  ScopedPin(const ScopedPin&) = delete;
  ScopedPin& operator=(const ScopedPin&) = delete;

 private:
  cpu_set_t saved_{};
  bool active_ = false;
};

}  // namespace bench

#endif  // TALVO_BENCH_PINNING_H_
