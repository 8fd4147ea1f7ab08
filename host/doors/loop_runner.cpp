/*
 * Alternates timed non-blocking passes with one blocking pass, until uv_run reports no active
 * handles or requests left.
 */
#include "host/doors/loop_runner.h"

namespace host {

void run_loop(uv_loop_t* loop) {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    const Clock::time_point sleep_at = Clock::now() + kPollBeforeSleep;
    do {
      if (uv_run(loop, UV_RUN_NOWAIT) == 0) return;
    } while (Clock::now() < sleep_at);
    if (uv_run(loop, UV_RUN_ONCE) == 0) return;
  }
}

}  // namespace host
