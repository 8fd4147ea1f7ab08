/*
 * Puts one mutex around the core, so that door threads and the driving thread take turns. A door's
 * interrupt goes through its Port to the core; a deferred one sleeps on the condition variable,
 * with the mutex released, until the core's reply event fills the slot's entry in replies_. The
 * events run with the mutex already held, so they change the shared state directly and must not
 * call the public methods that lock it.
 */
#include "host/core/in_process_host.h"

#include <chrono>

namespace host {

class InProcessHost::Port : public platform::HostPort {
 public:
  Port(InProcessHost& host, int slot) : host_(host), slot_(slot) {}
  void interrupt(uint8_t vector, platform::Registers& registers) override {
    host_.interrupt(slot_, vector, registers);
  }

 private:
  InProcessHost& host_;
  int slot_;
};

// Runs under the host's lock: the core calls it from inside its handlers.
class InProcessHost::Events : public HostEvents {
 public:
  explicit Events(InProcessHost& host) : host_(host) {}
  void text(uint16_t node, std::string_view bytes) override {
    host_.texts_[node].emplace_back(bytes);
    host_.changed_.notify_all();
  }
  void reply(int slot, const platform::Registers& registers) override {
    host_.replies_[slot] = registers;
    host_.changed_.notify_all();
  }
  void input_taken(uint16_t node) override { host_.flush_backlog(node); }
  void status(uint16_t node, std::string_view text) override { host_.status_[node].emplace_back(text); }
  void log(std::string_view line) override { host_.log_.emplace_back(line); }
  void secret_line(uint16_t node) override { ++host_.secret_lines_[node]; }
  bool start_program(int slot, uint16_t, const std::vector<std::string>& words, std::string& error) override {
    if (!host_.options_.program_runner) return HostEvents::start_program(slot, 0, words, error);
    // Clears what an earlier program left in the slot before the new thread can raise an
    // interrupt.
    host_.link_lost_[slot] = false;
    host_.replies_[slot].reset();
    // Slot and words are copied, since the thread uses them after this call has returned.
    host_.children_.emplace_back([this, slot, words] {
      host_.options_.program_runner(slot, words);
      host_.close_program(slot);
    });
    return true;
  }

 private:
  InProcessHost& host_;
};

InProcessHost::InProcessHost(InProcessOptions options)
    : options_(std::move(options)), events_(std::make_unique<Events>(*this)) {
  // Made in the body, when every member that the core's events write to already exists.
  core_ = std::make_unique<HostCore>(memory_, *events_, options_.core);
  for (int s = 0; s < HostCore::kSlotCount; ++s) ports_.push_back(std::make_unique<Port>(*this, s));
}

InProcessHost::~InProcessHost() {
  // A child may start a child of its own while the others are joined.
  for (;;) {
    std::vector<std::thread> running;
    {
      std::lock_guard lock(mutex_);
      // The threads are joined outside the lock, which a child needs for its interrupts and for
      // close_program; holding it would deadlock.
      running.swap(children_);
    }
    if (running.empty()) return;
    for (std::thread& child : running) child.join();
  }
}

platform::HostPort& InProcessHost::port(int slot) { return *ports_.at(static_cast<size_t>(slot)); }

void InProcessHost::interrupt(int slot, uint8_t vector, platform::Registers& registers) {
  std::unique_lock lock(mutex_);
  if (link_lost_[slot]) throw platform::HostLinkLost("in-process host: the link of this door was ended");
  // Must come before service, so that an answer given during that call is kept.
  replies_[slot].reset();
  Outcome outcome;
  try {
    outcome = core_->service(slot, vector, registers);
  } catch (const ProtocolError& error) {
    log_.push_back(std::string("ended the link of slot ") + std::to_string(slot) + ": " + error.what());
    // Stays set, refusing the slot's later interrupts, until a program is opened or started there.
    link_lost_[slot] = true;
    throw platform::HostLinkLost(error.what());
  }
  if (outcome == Outcome::kReplied) return;
  const auto tick = std::chrono::milliseconds(options_.tick_ms);
  // The core is woken only after a tick without a reply; if wake fills the reply itself, the loop
  // condition sees it.
  while (!replies_[slot]) {
    if (changed_.wait_for(lock, tick) == std::cv_status::timeout && !replies_[slot]) core_->wake(slot);
  }
  registers = *replies_[slot];
  replies_[slot].reset();
}

void InProcessHost::configure_node(uint16_t node, const NodeSettings& settings) {
  std::lock_guard lock(mutex_);
  core_->configure_node(node, settings);
}

int InProcessHost::open_program(uint16_t node, std::string_view name, bool queue_start) {
  std::lock_guard lock(mutex_);
  int slot = core_->open_program(node, name, queue_start);
  // A negative slot means that nothing was opened, and must not index the arrays.
  if (slot >= 0) {
    link_lost_[slot] = false;
    replies_[slot].reset();
  }
  return slot;
}

void InProcessHost::close_program(int slot) {
  std::lock_guard lock(mutex_);
  core_->close_program(slot);
}

void InProcessHost::flush_backlog(uint16_t node) {
  Backlog& backlog = backlogs_[node];
  // Delivering a line can take one off the channel at once, which calls
  // back here: the outer loop goes on with the rest.
  if (backlog.flushing) return;
  // A line is popped only after the core accepts it, so a nested flush would deliver the same
  // front line twice; the flag prevents that.
  backlog.flushing = true;
  while (!backlog.lines.empty() && core_->deliver_line(node, backlog.lines.front())) backlog.lines.pop_front();
  // With "a" and "b" queued and room for one line, the stop waits until "b" has gone in too.
  if (backlog.lines.empty() && backlog.stop_after) {
    backlog.stop_after = false;
    core_->stop_node(node);
  }
  backlog.flushing = false;
}

void InProcessHost::deliver_line(uint16_t node, std::string line) {
  std::lock_guard lock(mutex_);
  backlogs_[node].lines.push_back(std::move(line));
  flush_backlog(node);
}

void InProcessHost::stop_node(uint16_t node) {
  std::lock_guard lock(mutex_);
  backlogs_[node].stop_after = true;
  flush_backlog(node);
}

std::vector<std::string> InProcessHost::texts(uint16_t node) {
  std::lock_guard lock(mutex_);
  return texts_[node];
}

std::vector<std::string> InProcessHost::status_texts(uint16_t node) {
  std::lock_guard lock(mutex_);
  return status_[node];
}

int InProcessHost::secret_lines(uint16_t node) {
  std::lock_guard lock(mutex_);
  return secret_lines_[node];
}

std::vector<std::string> InProcessHost::log_lines() {
  std::lock_guard lock(mutex_);
  return log_;
}

void InProcessHost::wait_for_texts(uint16_t node, size_t count) {
  std::unique_lock lock(mutex_);
  // Has no timeout, and returns at once when enough texts are already there.
  changed_.wait(lock, [&] { return texts_[node].size() >= count; });
}

void InProcessHost::with_core(const std::function<void(HostCore&)>& action) {
  std::lock_guard lock(mutex_);
  // The mutex is not recursive: the action must work on the core and not call this object's
  // locking methods.
  action(*core_);
}

}  // namespace host
