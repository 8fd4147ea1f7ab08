// The data directory's lock file, locked with POSIX record locks over the
// whole file.
//
// Open-file-description locks are used where the system has them: they
// belong to this object's descriptor, so two doors in one process (an
// in-process host runs several on threads) exclude each other as two door
// processes do, and closing some other descriptor of the file elsewhere in
// the process never drops the lock. Elsewhere classic process locks serve.
//
// The wait tries the lock without blocking and sleeps between tries, from
// 1 ms growing to 5 ms, until the deadline: a door that waits costs a few
// hundred calls a second, and takes the lock within 5 ms of its release.
#include "game/data_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <thread>

#include "game/data_files.h"

namespace game {

namespace {

#if defined(F_OFD_SETLK)
constexpr int kLockTry = F_OFD_SETLK;
#else
constexpr int kLockTry = F_SETLK;
#endif

constexpr int64_t kFirstPauseMs = 1;
constexpr int64_t kLongestPauseMs = 5;

// Opens the lock file, creating it new when it is missing. A shared lock
// needs only read access: a lock file that exists in a directory the door
// may not write still serves readers.
platform::UniqueFd open_lock_file(const std::string& path, int directory, DataLock::Mode mode, std::string& error) {
  struct stat info {};
  platform::UniqueFd fd = open_data_file(path, O_RDWR, error, &info, directory);
  if (!fd.valid() && errno == ENOENT) {
    // Made new without access for others.
    fd = create_new_file(path, shared_file_mode(path, directory), error, directory);
    if (fd.valid()) return fd;
    // Another node may have created it meanwhile.
    if (errno == EEXIST) fd = open_data_file(path, O_RDWR, error, &info, directory);
  }
  if (!fd.valid() && errno == EACCES && mode == DataLock::Mode::kShared) {
    fd = open_data_file(path, O_RDONLY, error, &info, directory);
  }
  if (!fd.valid()) return fd;
  if (info.st_uid == ::geteuid() && (info.st_mode & S_IRWXO) != 0) {
    // Anyone who can open it could hold the lock for ever.
    (void)::fchmod(fd.get(), info.st_mode & 0770);
  }
  return fd;
}

// One try. 0 when locked, else the errno (EAGAIN/EACCES: held by another).
int try_lock(int fd, DataLock::Mode mode) {
  struct flock request {};
  request.l_type = mode == DataLock::Mode::kExclusive ? F_WRLCK : F_RDLCK;
  request.l_whence = SEEK_SET;
  request.l_start = 0;
  request.l_len = 0;  // to the end, however long the file grows
  request.l_pid = 0;  // must be 0 for open-file-description locks
  for (;;) {
    if (::fcntl(fd, kLockTry, &request) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

DataLock::DataLock(const DoorConfig& config, Mode mode, int64_t most_wait_ms, platform::Clock* clock, int directory)
    : path_(config.path(kFileName)), mode_(mode), clock_(clock) {
  fd_ = open_lock_file(path_, directory, mode, error_);
  if (!fd_.valid()) return;
  busy_ = true;
  wait(most_wait_ms);
}

bool DataLock::wait(int64_t most_wait_ms) {
  if (held_ || !busy_) return held_;
  platform::SystemClock system_clock;
  platform::Clock& clock = clock_ != nullptr ? *clock_ : system_clock;
  const int64_t start = clock.monotonic_ms();
  int64_t pause_ms = kFirstPauseMs;
  for (;;) {
    const int failure = try_lock(fd_.get(), mode_);
    if (failure == 0) {
      held_ = true;
      busy_ = false;
      error_.clear();
      return true;
    }
    if (failure != EAGAIN && failure != EACCES) {
      busy_ = false;
      error_ = "cannot lock " + path_ + ": " + std::strerror(failure);
      fd_.reset();
      return false;
    }
    const int64_t waited = clock.monotonic_ms() - start;
    if (waited >= most_wait_ms) {
      error_ = "waited " + std::to_string(waited / 1000) + " s for the lock " + path_ +
               ", which another program holds";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(pause_ms, most_wait_ms - waited)));
    pause_ms = std::min(pause_ms * 2, kLongestPauseMs);
  }
}

}  // namespace game
