/*
 * Runs one visit of the door inside the test process, with the door's main on a thread of its own
 * and the test's thread playing the caller through the in-process host. The constructor configures
 * the node, opens a program slot and builds the machine on that slot's port and data segment.
 * Lines typed before start() wait in a list and go to the host before the thread begins; later
 * ones go straight to the host. finish() joins the thread before the slot is closed and the exit
 * code read.
 */
#include "tests/support/door_visit.h"

#include <stdexcept>

#include "game/door.h"

namespace testing_support {

void ScriptedClock::push(platform::DayTime reading) {
  std::lock_guard lock(mutex_);
  script_.push_back(reading);
}

void ScriptedClock::set_fallback(platform::DayTime reading) {
  std::lock_guard lock(mutex_);
  fallback_ = reading;
}

void ScriptedClock::set_monotonic_step(int64_t step_ms) {
  std::lock_guard lock(mutex_);
  step_ms_ = step_ms;
}

size_t ScriptedClock::readings_left() {
  std::lock_guard lock(mutex_);
  return script_.size();
}

// Locked because the door's thread reads the clock while the test's thread may still push
// readings.
platform::DayTime ScriptedClock::time_of_day() {
  std::lock_guard lock(mutex_);
  if (script_.empty()) return fallback_;
  platform::DayTime next = script_.front();
  script_.pop_front();
  return next;
}

int64_t ScriptedClock::monotonic_ms() {
  std::lock_guard lock(mutex_);
  // The step is added before the value is returned, so with the defaults the first reading is
  // 1000001, the next 1000002. A step of 0 makes time stand still.
  now_ms_ += step_ms_;
  return now_ms_;
}

DoorVisit::DoorVisit(VisitOptions options)
    : options_(std::move(options)),
      host_(host::InProcessOptions{.core = {.node_count = options_.node_count,
                                            .channel_capacity = 64,
                                            .presence_bx = options_.presence_bx}}) {
  host_.configure_node(options_.node, host::NodeSettings{options_.name, options_.ansi, options_.width, options_.sysop});
  slot_ = host_.open_program(options_.node, "talvo", options_.queue_start);
  if (slot_ < 0) throw std::runtime_error("door visit: no program slot");
  machine_ = std::make_unique<platform::Machine>(host_.memory(), clock_, &host_.port(slot_),
                                                 host_.data_segment(slot_), console_);
}

DoorVisit::~DoorVisit() {
  // Destroying a joinable std::thread ends the process, so a visit that was started but not
  // finished is hung up and joined here.
  if (door_.joinable()) finish();
}

void DoorVisit::type(std::string line) {
  if (started_) {
    host_.deliver_line(options_.node, std::move(line));
  } else {
    typed_.push_back(std::move(line));
  }
}

void DoorVisit::start() {
  started_ = true;
  for (std::string& line : typed_) host_.deliver_line(options_.node, std::move(line));
  typed_.clear();
  door_ = std::thread([this] {
    // argv points into these copies, so they live on the thread's own stack until door_main
    // returns.
    std::vector<std::string> words = options_.args;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    exit_code_ = game::door_main(static_cast<int>(words.size()), argv.data(), *machine_);
  });
}

// With `hang_up` false the door must come to its end by itself, or the join waits forever. If
// start() was never called, the result is -1.
int DoorVisit::finish(bool hang_up) {
  if (hang_up) host_.stop_node(options_.node);
  if (door_.joinable()) door_.join();
  host_.close_program(slot_);
  return exit_code_;
}

int DoorVisit::run() {
  start();
  return finish();
}

std::vector<std::string> DoorVisit::texts() { return host_.texts(options_.node); }

std::string DoorVisit::transcript() {
  std::string all;
  for (const std::string& text : texts()) all += text;
  return all;
}

std::string DoorVisit::console() { return console_.str(); }

}  // namespace testing_support
