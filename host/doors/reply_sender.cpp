/*
 * Collects answers during a loop turn and sends them when the turn ends, either directly or
 * through a thread started on the first large batch. The loop's own lists need no lock; what
 * passes to and from the thread goes through lists guarded by mutex_. Send errors from both sides
 * meet in report_failures, which runs the handler on the loop's thread.
 */
#include "host/doors/reply_sender.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <iterator>

namespace host {

ReplySender::ReplySender(uv_loop_t* loop, FailureHandler on_failure)
    : loop_(loop), on_failure_(std::move(on_failure)) {
  // Flushed after the loop's I/O (check) and before it next waits
  // (prepare), so an answer queued by a timer waits for no event either.
  // Neither keeps the loop alive.
  uv_check_init(loop_, &turn_end_);
  turn_end_.data = this;
  uv_check_start(&turn_end_, on_turn_end);
  uv_unref(reinterpret_cast<uv_handle_t*>(&turn_end_));
  uv_prepare_init(loop_, &before_wait_);
  before_wait_.data = this;
  uv_prepare_start(&before_wait_, on_before_wait);
  uv_unref(reinterpret_cast<uv_handle_t*>(&before_wait_));
  uv_async_init(loop_, &failures_ready_, on_failures);
  failures_ready_.data = this;
  uv_unref(reinterpret_cast<uv_handle_t*>(&failures_ready_));
}

ReplySender::~ReplySender() { close(); }

// The frame is copied, so the caller may reuse its buffer at once. The descriptor is only
// borrowed: it must stay open until the answer is sent, which drain() guarantees.
void ReplySender::queue(int fd, uint64_t door, const uint8_t (&frame)[platform::kReplyFrameSize]) {
  Reply reply{fd, door, {}};
  std::copy(std::begin(frame), std::end(frame), reply.frame.begin());
  queued_.push_back(reply);
}

void ReplySender::on_turn_end(uv_check_t* handle) { static_cast<ReplySender*>(handle->data)->flush(); }
void ReplySender::on_before_wait(uv_prepare_t* handle) { static_cast<ReplySender*>(handle->data)->flush(); }

void ReplySender::flush() {
  if (!queued_.empty()) {
    // With kThreadBatch at 4, three answers are sent here and four go to the thread.
    if (queued_.size() < kThreadBatch) {
      for (const Reply& reply : queued_) {
        if (int error = send_one(reply); error != 0) failed_.push_back({reply.door, error});
      }
    } else {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!thread_.joinable()) thread_ = std::thread([this] { run_thread(); });
      handed_.insert(handed_.end(), queued_.begin(), queued_.end());
      // Set under the lock together with handed_, so the polling thread sees the work without
      // taking the mutex; the notify covers a thread already asleep.
      work_handed_.store(true, std::memory_order_release);
      work_ready_.notify_one();
    }
    queued_.clear();
  }
  report_failures();
}

int ReplySender::send_one(const Reply& reply) {
  ssize_t sent;
  do {
    // MSG_DONTWAIT turns a full socket into an error instead of stalling the loop, and
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a signal.
    sent = ::send(reply.fd, reply.frame.data(), reply.frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (sent < 0 && errno == EINTR);
  if (sent == static_cast<ssize_t>(reply.frame.size())) return 0;
  // A short send leaves errno unset, so it is reported as EPIPE.
  return sent < 0 ? errno : EPIPE;
}

void ReplySender::run_thread() {
  std::vector<Reply> sending;
  std::vector<Failure> failed;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (handed_.empty() && !stopping_) {
      // The loop's next hand-over is usually a turn away: looked for
      // without sleeping for a while, it costs the loop no wake-up.
      lock.unlock();
      const auto sleep_at = std::chrono::steady_clock::now() + kPollBeforeSleep;
      while (!work_handed_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < sleep_at) {
      }
      lock.lock();
    }
    // The predicate is tested before sleeping, so work found while polling, or handed over just
    // after it, is taken at once.
    work_ready_.wait(lock, [this] { return stopping_ || !handed_.empty(); });
    work_handed_.store(false, std::memory_order_relaxed);
    if (handed_.empty()) return;  // stopping, nothing left
    // Swapping empties handed_ in one step, so the loop can hand over more while this batch is
    // sent unlocked. thread_busy_ then tells drain() that an empty handed_ does not yet mean
    // everything is sent.
    sending.swap(handed_);
    thread_busy_ = true;
    lock.unlock();
    for (const Reply& reply : sending) {
      if (int error = send_one(reply); error != 0) failed.push_back({reply.door, error});
    }
    sending.clear();
    lock.lock();
    thread_busy_ = false;
    if (!failed.empty()) {
      thread_failed_.insert(thread_failed_.end(), failed.begin(), failed.end());
      failed.clear();
      // uv_async_send may be called from another thread. Several calls may merge into one
      // callback, which loses nothing because the failures wait in thread_failed_.
      uv_async_send(&failures_ready_);
    }
    if (handed_.empty()) work_done_.notify_all();
  }
}

// Sends on the calling thread whatever the batch size. Failures are only recorded here, so the
// handler does not run inside drain(). If no thread was started, the wait ends immediately.
void ReplySender::drain() {
  for (const Reply& reply : queued_) {
    if (int error = send_one(reply); error != 0) failed_.push_back({reply.door, error});
  }
  queued_.clear();
  std::unique_lock<std::mutex> lock(mutex_);
  work_done_.wait(lock, [this] { return handed_.empty() && !thread_busy_; });
}

void ReplySender::on_failures(uv_async_t* handle) { static_cast<ReplySender*>(handle->data)->report_failures(); }

void ReplySender::report_failures() {
  // Only a started thread adds failures of its own: until then no turn
  // takes the lock.
  if (thread_.joinable()) {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_.insert(failed_.end(), thread_failed_.begin(), thread_failed_.end());
    thread_failed_.clear();
  }
  if (failed_.empty()) return;
  // The handler runs on a local list and without the lock, so it may call drain(), which can
  // append to failed_, without upsetting this iteration.
  std::vector<Failure> failures;
  failures.swap(failed_);
  for (const Failure& failure : failures) on_failure_(failure.door, failure.error);
}

void ReplySender::close() {
  if (closed_) return;
  closed_ = true;
  drain();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    work_ready_.notify_one();
  }
  // The thread is joined before the handles are closed, because until it ends it may still signal
  // failures_ready_.
  if (thread_.joinable()) thread_.join();
  uv_close(reinterpret_cast<uv_handle_t*>(&turn_end_), nullptr);
  uv_close(reinterpret_cast<uv_handle_t*>(&before_wait_), nullptr);
  uv_close(reinterpret_cast<uv_handle_t*>(&failures_ready_), nullptr);
}

}  // namespace host
