// Runs a libuv loop until nothing is left on it, polling for a short while
// after each burst of events before it sleeps.
//
//   run_loop(loop);   // in place of uv_run(loop, UV_RUN_DEFAULT)
//
// A busy host's events come a few microseconds apart: a door answered
// sends its next frame, a caller's line follows the text it answers. A
// loop that sleeps the moment it runs dry is woken for each of them, and on
// a virtual machine waking a sleeping processor costs far more than the
// event itself. So after the loop has handled something it keeps asking
// the kernel, without sleeping, for kPollBeforeSleep; only a loop that
// stays dry that long sleeps. An idle host therefore sleeps as before, and
// pays at most that much processor time per wake-up.
#ifndef TALVO_HOST_DOORS_LOOP_RUNNER_H_
#define TALVO_HOST_DOORS_LOOP_RUNNER_H_

#include <uv.h>

#include <chrono>

namespace host {

inline constexpr std::chrono::microseconds kPollBeforeSleep{100};

void run_loop(uv_loop_t* loop);

}  // namespace host

#endif  // TALVO_HOST_DOORS_LOOP_RUNNER_H_
