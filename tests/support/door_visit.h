// The door-visit harness: one visit of the door's main, run on a thread of
// its own against an in-process host core, with a scripted caller and an
// injected clock.
//
//   DoorVisit visit({.args = {"talvo", dir + "/"}});
//   visit.type("P");
//   visit.clock().push({12, 0, 10, 75});   // picks the cards of the hand
//   EXPECT_EQ(visit.run(), 0);             // the caller hangs up after the script
//   EXPECT_EQ(visit.texts()[0], "...");    // every text the caller got, byte for byte
//
// run() delivers every typed line, then the stop message (the caller hangs
// up), and waits for the door to end.
#ifndef TALVO_TESTS_SUPPORT_DOOR_VISIT_H_
#define TALVO_TESTS_SUPPORT_DOOR_VISIT_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/core/in_process_host.h"
#include "platform/clock.h"
#include "platform/machine.h"

namespace testing_support {

// Time-of-day readings are taken from a script, in order; once it is used
// up, `fallback` is read. The monotonic clock advances by `step_ms` at each
// reading.
class ScriptedClock : public platform::Clock {
 public:
  void push(platform::DayTime reading);
  void set_fallback(platform::DayTime reading);
  void set_monotonic_step(int64_t step_ms);
  size_t readings_left();

  platform::DayTime time_of_day() override;
  int64_t monotonic_ms() override;

 private:
  std::mutex mutex_;
  std::deque<platform::DayTime> script_;
  platform::DayTime fallback_{12, 0, 0, 0};
  int64_t now_ms_ = 1000000;
  int64_t step_ms_ = 1;
};

struct VisitOptions {
  std::string name = "Ann Example";
  bool ansi = false;
  uint16_t width = 80;
  bool sysop = false;
  std::vector<std::string> args = {"talvo"};
  uint16_t node = 0;
  int node_count = 1;
  uint16_t presence_bx = 0x0100;
  bool queue_start = true;
};

class DoorVisit {
 public:
  explicit DoorVisit(VisitOptions options = {});
  ~DoorVisit();
  DoorVisit(const DoorVisit&) = delete;
  DoorVisit& operator=(const DoorVisit&) = delete;

  ScriptedClock& clock() { return clock_; }
  host::InProcessHost& host() { return host_; }
  int slot() const { return slot_; }

  // A line the caller types; delivered in order, at once when the door runs.
  void type(std::string line);
  // Starts the door's main on its thread.
  void start();
  // The caller hangs up (when `hang_up`), then the door is waited for.
  // Returns its exit code.
  int finish(bool hang_up = true);
  // start() and finish().
  int run();

  // Every text message the caller received, in order.
  std::vector<std::string> texts();
  // All of them, one after another.
  std::string transcript();
  // What the door wrote to its standard output.
  std::string console();

 private:
  VisitOptions options_;
  ScriptedClock clock_;
  host::InProcessHost host_;
  int slot_ = -1;
  std::ostringstream console_;
  std::unique_ptr<platform::Machine> machine_;
  std::vector<std::string> typed_;
  bool started_ = false;
  std::thread door_;
  int exit_code_ = -1;
};

}  // namespace testing_support

#endif  // TALVO_TESTS_SUPPORT_DOOR_VISIT_H_
