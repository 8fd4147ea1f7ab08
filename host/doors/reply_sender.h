// The host's answers to its doors' interrupt frames, sent at the end of each
// turn of the loop, and on a thread of their own when a turn has many.
//
// Sending an answer is cheap; waking the door that waits for it is not (on
// a virtual machine most of a send is that wake-up). On a busy host one
// turn of the loop answers dozens of doors: those sends go to the sender's
// thread in one hand-over, so that the loop goes on reading frames while
// the doors are woken. A turn with only a few answers sends them itself, at
// once, so that a quiet host adds no hand-over to any round trip. Between
// hand-overs the thread looks for the next one without sleeping for
// kPollBeforeSleep (host/doors/loop_runner.h) before it waits on its condition,
// so that on a busy host the loop seldom has to wake it.
//
//   ReplySender sender(loop, [&](uint64_t door, int error) { ... });
//   sender.queue(socket_fd, door_serial, frame);  // while handling a frame
//   ...                                           // the loop turn ends:
//                                                 // the sender flushes
//   sender.drain();            // before a queued descriptor is closed
//   sender.close();            // before the loop ends
//
// Each door has at most one answer outstanding, so answers need no order
// among themselves beyond what each door's one socket keeps. A send that
// fails (the door's socket full: a door that reads none of its answers; or
// the door gone) is reported to `on_failure` on the loop's thread, with the
// door's serial and the errno, in a later turn. Frames are
// platform::kReplyFrameSize bytes.
#ifndef TALVO_HOST_DOORS_REPLY_SENDER_H_
#define TALVO_HOST_DOORS_REPLY_SENDER_H_

#include <uv.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "host/doors/loop_runner.h"
#include "platform/link_protocol.h"

namespace host {

class ReplySender {
 public:
  using FailureHandler = std::function<void(uint64_t door, int error)>;
  // A turn with at least this many answers hands them to the thread.
  static constexpr size_t kThreadBatch = 4;

  ReplySender(uv_loop_t* loop, FailureHandler on_failure);
  ~ReplySender();
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;

  void queue(int fd, uint64_t door, const uint8_t (&frame)[platform::kReplyFrameSize]);
  // Sends everything queued and waits until the thread has sent what it
  // holds: afterwards no descriptor queued before is still in use.
  void drain();
  // Drains, stops the thread and closes the loop handles.
  void close();

 private:
  struct Reply {
    int fd;
    uint64_t door;
    std::array<uint8_t, platform::kReplyFrameSize> frame;
  };
  struct Failure {
    uint64_t door;
    int error;
  };

  static void on_turn_end(uv_check_t* handle);
  static void on_before_wait(uv_prepare_t* handle);
  static void on_failures(uv_async_t* handle);
  void flush();
  void run_thread();
  static int send_one(const Reply& reply);
  void report_failures();

  uv_loop_t* loop_;
  FailureHandler on_failure_;
  uv_check_t turn_end_{};
  uv_prepare_t before_wait_{};
  uv_async_t failures_ready_{};
  bool closed_ = false;

  std::vector<Reply> queued_;     // the loop's, this turn
  std::vector<Failure> failed_;   // the loop's sends that failed

  // Shared with the thread, under mutex_.
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable work_done_;
  std::vector<Reply> handed_;            // for the thread to send
  bool thread_busy_ = false;             // sending what it took
  bool stopping_ = false;
  std::atomic<bool> work_handed_{false};  // set with handed_, read without the lock
  std::vector<Failure> thread_failed_;   // the thread's sends that failed
  std::thread thread_;
};

}  // namespace host

#endif  // TALVO_HOST_DOORS_REPLY_SENDER_H_
