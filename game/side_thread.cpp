// The side thread: the work, then the descriptors handed over, closed.
#include "game/side_thread.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace game {

// Runs the work on a detached thread, which then sleeps until close_later or the destructor
// releases it. Both sides hold Shared by shared_ptr, so it can outlive the SideThread. The mutex
// guards both flags and the descriptors between the threads.
struct SideThread::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  bool worked = false;
  bool released = false;
  std::vector<platform::UniqueFd> to_close;
};

SideThread::SideThread(std::function<void()> work) : shared_(std::make_shared<Shared>()) {
  try {
    std::thread([shared = shared_, work]() {
      work();
      std::unique_lock<std::mutex> lock(shared->mutex);
      shared->worked = true;
      shared->changed.notify_all();
      shared->changed.wait(lock, [&] { return shared->released; });
      std::vector<platform::UniqueFd> to_close = std::move(shared->to_close);
      // Unlocking first keeps slow closes outside the mutex.
      lock.unlock();
      // `to_close` closes as it goes.
    }).detach();
  } catch (const std::system_error&) {
    // With no thread, shared_ is the sole owner, so descriptors given to close_later close when
    // the SideThread is destroyed.
    work();
    shared_->worked = true;
  }
}

SideThread::~SideThread() {
  if (!released_) close_later({});
}

void SideThread::wait() {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  shared_->changed.wait(lock, [&] { return shared_->worked; });
}

void SideThread::close_later(std::vector<platform::UniqueFd> descriptors) {
  wait();
  released_ = true;
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->to_close = std::move(descriptors);
  shared_->released = true;
  shared_->changed.notify_all();
}

}  // namespace game
