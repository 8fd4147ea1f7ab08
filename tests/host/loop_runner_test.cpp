// run_loop() runs a loop as uv_run(UV_RUN_DEFAULT) does: every event is
// handled, whether it comes while the loop polls or once it sleeps, and it
// returns when nothing is left on the loop.
#include "host/doors/loop_runner.h"

#include <gtest/gtest.h>

#include <vector>

namespace host {
namespace {

TEST(RunLoop, HandlesEventsBeforeAndAfterItSleepsAndReturnsWhenNothingIsLeft) {
  uv_loop_t loop;
  uv_loop_init(&loop);
  struct Timers {
    uv_timer_t soon{};   // due while the loop still polls
    uv_timer_t later{};  // due long after it has gone to sleep
    std::vector<int> fired;
  } timers;
  timers.soon.data = &timers;
  timers.later.data = &timers;
  uv_timer_init(&loop, &timers.soon);
  uv_timer_init(&loop, &timers.later);
  uv_timer_start(&timers.soon, [](uv_timer_t* timer) {
    static_cast<Timers*>(timer->data)->fired.push_back(1);
    uv_close(reinterpret_cast<uv_handle_t*>(timer), nullptr);
  }, 0, 0);
  uv_timer_start(&timers.later, [](uv_timer_t* timer) {
    static_cast<Timers*>(timer->data)->fired.push_back(2);
    uv_close(reinterpret_cast<uv_handle_t*>(timer), nullptr);
  }, 50, 0);
  run_loop(&loop);
  EXPECT_EQ(timers.fired, (std::vector<int>{1, 2}));
  EXPECT_EQ(uv_loop_close(&loop), 0) << "nothing is left on the loop";
}

}  // namespace
}  // namespace host
