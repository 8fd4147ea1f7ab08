// The data directory's lock file, locked with POSIX record locks over the
// whole file.
//
// Open-file-description locks are used where the system has them: they
// belong to this object's descriptor, so two doors in one process (an
// in-process host runs several on threads) exclude each other as two door
// processes do, and closing some other descriptor of the file elsewhere in
// the process never drops the lock. Elsewhere classic process locks serve.
#include "game/data_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace game {

namespace {

#if defined(F_OFD_SETLKW)
constexpr int kLockWait = F_OFD_SETLKW;
#else
constexpr int kLockWait = F_SETLKW;
#endif

int open_lock_file(const std::string& path, DataLock::Mode mode) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // A shared lock needs only read access: a lock file that exists in a
  // directory the door may not write still serves readers.
  if (fd < 0 && mode == DataLock::Mode::kShared) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return fd;
}

bool lock_whole_file(int fd, DataLock::Mode mode) {
  struct flock request {};
  request.l_type = mode == DataLock::Mode::kExclusive ? F_WRLCK : F_RDLCK;
  request.l_whence = SEEK_SET;
  request.l_start = 0;
  request.l_len = 0;  // to the end, however long the file grows
  request.l_pid = 0;  // must be 0 for open-file-description locks
  while (::fcntl(fd, kLockWait, &request) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

DataLock::DataLock(const DoorConfig& config, Mode mode) {
  const int fd = open_lock_file(config.path(kFileName), mode);
  if (fd < 0) return;
  if (!lock_whole_file(fd, mode)) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

DataLock::~DataLock() {
  // Closing the descriptor releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace game
