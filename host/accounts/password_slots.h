// A bound on the slow password hashes that run at once. Each argon2id hash
// or check takes its memory limit (64 MiB) for as long as it runs, so a
// host with many callers logging in at the same moment would hold that
// much for every one of them; with the slots it holds it for `limit` at
// most, and the others wait their turn in the order they came.
//
//   PasswordSlots slots(2);                  // on the loop's thread only
//   slots.when_free([&] { uv_queue_work(...); });   // now, or when a slot frees
//   ... in the work's completion:  slots.release();
//
// Every call happens on the thread of the event loop; a start waits here,
// never on a thread of the pool.
#ifndef TALVO_HOST_ACCOUNTS_PASSWORD_SLOTS_H_
#define TALVO_HOST_ACCOUNTS_PASSWORD_SLOTS_H_

#include <deque>
#include <functional>
#include <utility>

namespace host {

class PasswordSlots {
 public:
  // Two hashes at once keep 64 logins at once within a host's budget of
  // 160 MiB; each check still takes its full memory and time.
  static constexpr int kDefaultLimit = 2;

  explicit PasswordSlots(int limit = kDefaultLimit) : limit_(limit < 1 ? 1 : limit) {}
  PasswordSlots(const PasswordSlots&) = delete;
  PasswordSlots& operator=(const PasswordSlots&) = delete;

  // Runs `start` at once when a slot is free, else when one is released.
  // `start` takes the slot: it (or what it starts) calls release() once.
  void when_free(std::function<void()> start) {
    if (running_ < limit_) {
      ++running_;
      start();
    } else {
      waiting_.push_back(std::move(start));
    }
  }
  // A hash has ended: its slot goes to the longest waiting start.
  void release() {
    if (waiting_.empty()) {
      if (running_ > 0) --running_;
      return;
    }
    std::function<void()> next = std::move(waiting_.front());
    waiting_.pop_front();
    next();
  }
  int running() const { return running_; }
  size_t waiting() const { return waiting_.size(); }

 private:
  int limit_;
  int running_ = 0;
  std::deque<std::function<void()>> waiting_;
};

}  // namespace host

#endif  // TALVO_HOST_ACCOUNTS_PASSWORD_SLOTS_H_
