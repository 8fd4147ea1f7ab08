// ReplySender on a real loop with real sockets: every queued answer reaches
// its own door whether the turn sends it itself or hands it to the thread,
// and a send that fails is reported with the door it was for.
#include "host/doors/reply_sender.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace host {
namespace {

struct Link {
  platform::UniqueFd host_end;
  platform::UniqueFd door_end;
};

Link make_link() {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
  return {platform::UniqueFd(fds[0]), platform::UniqueFd(fds[1])};
}

void frame_for(int door, uint8_t (&frame)[platform::kReplyFrameSize]) {
  for (size_t i = 0; i < sizeof frame; ++i) frame[i] = static_cast<uint8_t>(door * 16 + i);
}

class ReplySenderTest : public ::testing::Test {
 protected:
  // The sender's handles keep no loop alive: a timer stands for the
  // host's other handles.
  ReplySenderTest() {
    uv_loop_init(&loop_);
    uv_timer_init(&loop_, &alive_);
    uv_timer_start(&alive_, [](uv_timer_t*) {}, 3600 * 1000, 0);
  }
  ~ReplySenderTest() override {
    uv_close(reinterpret_cast<uv_handle_t*>(&alive_), nullptr);
    uv_run(&loop_, UV_RUN_DEFAULT);  // the handles close
    uv_loop_close(&loop_);
  }
  // One turn of the loop: the answers queued before it are flushed.
  void turn() { uv_run(&loop_, UV_RUN_NOWAIT); }

  uv_loop_t loop_{};
  uv_timer_t alive_{};
  std::vector<std::pair<uint64_t, int>> failures_;
};

TEST_F(ReplySenderTest, EveryAnswerReachesItsOwnDoorSentAtOnceOrByTheThread) {
  for (int doors : {1, static_cast<int>(ReplySender::kThreadBatch) - 1, static_cast<int>(ReplySender::kThreadBatch),
                    40}) {
    SCOPED_TRACE(doors);
    ReplySender sender(&loop_, [&](uint64_t door, int error) { failures_.emplace_back(door, error); });
    std::vector<Link> links;
    for (int door = 0; door < doors; ++door) links.push_back(make_link());
    for (int door = 0; door < doors; ++door) {
      uint8_t frame[platform::kReplyFrameSize];
      frame_for(door, frame);
      sender.queue(links[door].host_end.get(), static_cast<uint64_t>(door), frame);
    }
    turn();
    sender.drain();
    for (int door = 0; door < doors; ++door) {
      uint8_t expected[platform::kReplyFrameSize];
      frame_for(door, expected);
      uint8_t got[platform::kReplyFrameSize + 1];
      ASSERT_EQ(recv(links[door].door_end.get(), got, sizeof got, 0), static_cast<ssize_t>(sizeof expected));
      EXPECT_EQ(0, memcmp(got, expected, sizeof expected));
      EXPECT_LT(recv(links[door].door_end.get(), got, sizeof got, 0), 0) << "one answer each";
    }
    sender.close();
    turn();  // its handles close before it goes
    EXPECT_TRUE(failures_.empty());
  }
}

TEST_F(ReplySenderTest, AFailedSendIsReportedWithItsDoor) {
  for (int doors : {1, 40}) {
    SCOPED_TRACE(doors);
    failures_.clear();
    ReplySender sender(&loop_, [&](uint64_t door, int error) { failures_.emplace_back(door, error); });
    std::vector<Link> links;
    for (int door = 0; door < doors; ++door) links.push_back(make_link());
    // Door 0 has gone: its end is closed.
    links[0].door_end.reset();
    for (int door = 0; door < doors; ++door) {
      uint8_t frame[platform::kReplyFrameSize];
      frame_for(door, frame);
      sender.queue(links[door].host_end.get(), 100 + static_cast<uint64_t>(door), frame);
    }
    turn();
    sender.drain();
    // A failure of the thread's comes back through the loop.
    for (int wait = 0; wait < 1000 && failures_.empty(); ++wait) {
      turn();
      usleep(1000);
    }
    ASSERT_EQ(failures_.size(), 1u);
    EXPECT_EQ(failures_[0].first, 100u);
    EXPECT_NE(failures_[0].second, 0);
    sender.close();
    turn();
  }
}

}  // namespace
}  // namespace host
