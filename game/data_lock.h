// The data directory's one lock file, "talvo.lck", taken with POSIX record
// locks: shared while the player file is read, exclusive while the player
// file and the top-ten list are rewritten. Held for the object's lifetime.
//
//   {
//     DataLock lock(door.config, DataLock::Mode::kExclusive, DataLock::kMostWaitMs, &clock);
//     if (!lock.held()) ... lock.error() says what failed or what it waited for ...
//     ... rewrite player.dat and topten.lst ...
//   }
//
// A caller that holds the data directory open for its work under the lock
// (data_files.h: DataDirectory) passes its fd() as `directory`, and the
// lock file is opened by its name within it.
//
// Every wait is bounded: another program that holds the lock (a stopped
// door, or any local user who can open the file) makes the wait end after
// `most_wait_ms` with held() false and busy() true. A wait of 0 is one try;
// wait() then goes on waiting. The wait polls, on the given clock (the
// system's when none is given).
//
// The lock file is created new without access for other users (the
// directory's group shares it when the directory is group-writable; see
// data_files.h); an existing lock file is used only when it is a regular
// file, and the door takes the other users' access away from its own. A
// symlink, FIFO, device or directory under its name is left alone: held()
// is false, busy() is false and error() says what stands there. When the
// lock file cannot be opened (a read-only data directory, say) the caller
// decides; readers then go on without the lock, writers would fail at their
// own writes anyway.
#ifndef TALVO_GAME_DATA_LOCK_H_
#define TALVO_GAME_DATA_LOCK_H_

#include <fcntl.h>

#include <cstdint>
#include <string>

#include "game/records.h"
#include "platform/clock.h"
#include "platform/unique_fd.h"

namespace game {

class DataLock {
 public:
  enum class Mode { kShared, kExclusive };
  static constexpr const char* kFileName = "talvo.lck";
  static constexpr int64_t kMostWaitMs = 30000;

  DataLock(const DoorConfig& config, Mode mode, int64_t most_wait_ms = kMostWaitMs, platform::Clock* clock = nullptr,
           int directory = AT_FDCWD);
  DataLock(const DataLock&) = delete;
  DataLock& operator=(const DataLock&) = delete;

  bool held() const { return held_; }
  // Another program held the lock for the whole wait.
  bool busy() const { return busy_; }
  // Why the lock is not held; empty once it is.
  const std::string& error() const { return error_; }
  // Waits on for a lock that was busy, at most `most_wait_ms`. True when
  // the lock is held.
  bool wait(int64_t most_wait_ms);

 private:
  std::string path_;
  Mode mode_;
  platform::Clock* clock_;
  platform::UniqueFd fd_;
  bool held_ = false;
  bool busy_ = false;
  std::string error_;
};

}  // namespace game

#endif  // TALVO_GAME_DATA_LOCK_H_
