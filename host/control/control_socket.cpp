/*
 * Works out where the control socket lives and opens it from either end: as the host that listens
 * on it, or as a client that connects to it. ListeningSocket::open runs its checks in a fixed
 * order, first the address, then the directory, then whatever is at the path already, and binds
 * only when all three pass. The check for a stale socket uses the client's own connect function as
 * a probe and decides by the errno it leaves behind. A socket once made is tracked by path, device
 * and inode together, which later decides whether its file may be unlinked.
 */
#include "host/control/control_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

namespace host::control {
namespace {

constexpr const char* kSystemRuntimePath = "/run/vindel-host/control";

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// "control" gives ".", "/control" gives "/", and "/run/a/control" gives "/run/a".
std::string parent_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The size test is what keeps the memcpy inside sun_path, since the copy takes the NUL too. With
// Linux's 108-byte array a path of 107 bytes fits and one of 108 is refused.
bool fill_address(const std::string& path, sockaddr_un& address, std::string& error) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() > kLongestControlPath) {
    error = "control socket \"" + path + "\": the path must have 1 to " + std::to_string(kLongestControlPath) + " bytes";
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// "the user NAME", or "user id N" when the system has no name for it.
std::string user_name(uid_t uid) {
  passwd entry {};
  passwd* found = nullptr;
  char buffer[1024];
  // An unknown user id is no error to getpwuid_r: it returns 0 and leaves `found` null, so both
  // are tested. The name points into `buffer` and must be copied before returning.
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    return std::string("the user ") + found->pw_name;
  }
  return "user id " + std::to_string(uid);
}

std::string failure(const std::string& path, const std::string& what) {
  return "control socket \"" + path + "\": " + what;
}

// The socket's directory: made when missing, and refused when others could
// replace what is in it.
bool check_directory(const std::string& path, std::string& error) {
  const std::string directory = parent_of(path);
  struct stat status {};
  if (lstat(directory.c_str(), &status) != 0) {
    if (errno != ENOENT) {
      error = failure(path, directory + ": " + std::strerror(errno));
      return false;
    }
    // Only the last level is made, so a missing parent fails here. EEXIST is let through because
    // another process may have made the directory since the lstat; the next test judges what is
    // there now.
    if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
      error = failure(path, "cannot make the directory " + directory + ": " + std::strerror(errno));
      return false;
    }
    // Stricter than the tests for a directory that was there before: lstat does not follow a link,
    // so a link put here meanwhile is refused, and root's ownership is not enough.
    if (lstat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid()) {
      error = failure(path, "the directory " + directory + " is not this user's own");
      return false;
    }
  }
  // A link to a directory is accepted, but `status` is read again so that the owner and mode tests
  // below judge the target and not the link.
  if (S_ISLNK(status.st_mode) && stat(directory.c_str(), &status) != 0) {
    error = failure(path, directory + ": " + std::strerror(errno));
    return false;
  }
  if (!S_ISDIR(status.st_mode)) {
    error = failure(path, directory + " is not a directory");
    return false;
  }
  if (status.st_uid != geteuid() && status.st_uid != 0) {
    error = failure(path, "the directory " + directory + " belongs to another user");
    return false;
  }
  // In a sticky directory only root and the owners of the entry or the directory can remove or
  // rename it. So mode 1777, as /tmp usually has, passes, while 0777 and 0775 are refused.
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0) {
    error = failure(path, "others may write into " + directory + " (and so replace the socket)");
    return false;
  }
  return true;
}

// What is at the path already: false (with the reason) when it must stay.
bool clear_stale_socket(const std::string& path, std::string& error) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return true;
    error = failure(path, std::strerror(errno));
    return false;
  }
  if (!S_ISSOCK(status.st_mode)) {
    error = failure(path, "the path exists and is not a socket; it is left alone");
    return false;
  }
  if (status.st_uid != geteuid()) {
    error = failure(path, "a socket of another user is there; it is left alone");
    return false;
  }
  std::string connect_error;
  // A socket file outlives the process that bound it, so its presence proves nothing; only a
  // connection attempt tells a live host from a stale file.
  int probe = connect_control_socket(path, connect_error);
  if (probe >= 0) {
    close(probe);
    error = failure(path, "another host uses it");
    return false;
  }
  // ECONNREFUSED alone counts as stale. After another failure, such as EACCES, a host may still be
  // there, so the file stays. Nothing that could change errno may come between the probe and this
  // test.
  if (errno != ECONNREFUSED) {
    error = connect_error;
    return false;
  }
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    error = failure(path, std::string("cannot remove the stale socket: ") + std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

// The first variable that is set and not empty wins. "/run/a:/run/b" gives "/run/a/control";
// without a colon, find() returns npos and substr() keeps the whole text.
std::string default_control_path() {
  std::string runtime = environment("RUNTIME_DIRECTORY");
  // systemd may list several directories, separated by colons.
  if (!runtime.empty()) return runtime.substr(0, runtime.find(':')) + "/control";
  std::string user_runtime = environment("XDG_RUNTIME_DIR");
  if (!user_runtime.empty()) return user_runtime + "/vindel-host/control";
  return "/tmp/vindel-host-" + std::to_string(geteuid()) + "/control";
}

// Keeps the candidates apart so that the choice can look at each. The path expressions must stay
// the same as in default_control_path(), or clients would look where the host does not listen.
SocketPlaces client_socket_places() {
  SocketPlaces places;
  std::string runtime = environment("RUNTIME_DIRECTORY");
  if (!runtime.empty()) places.runtime = runtime.substr(0, runtime.find(':')) + "/control";
  std::string user_runtime = environment("XDG_RUNTIME_DIR");
  places.own = !user_runtime.empty() ? user_runtime + "/vindel-host/control"
                                     : "/tmp/vindel-host-" + std::to_string(geteuid()) + "/control";
  places.system = kSystemRuntimePath;
  places.user = geteuid();
  return places;
}

ClientSocket choose_client_socket(const SocketPlaces& places) {
  // No value stands for an empty path, a failed lstat and a file that is not a socket alike. A
  // link to a socket does not count either, as lstat looks at the link itself.
  auto socket_owner = [](const std::string& path) -> std::optional<uid_t> {
    struct stat status {};
    if (path.empty() || lstat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) return std::nullopt;
    return status.st_uid;
  };
  ClientSocket chosen;
  std::optional<uid_t> owner;
  std::string passed_over;  // the unit's socket, when the user's own came first
  if (!places.runtime.empty()) {
    // Taken even when no socket is there. `owner` is then empty, the ownership test below is
    // skipped, and the missing socket shows up only on connecting.
    chosen.path = places.runtime;
    owner = socket_owner(chosen.path);
  } else if ((owner = socket_owner(places.own))) {
    chosen.path = places.own;
    if (places.system != places.own && socket_owner(places.system)) passed_over = places.system;
  } else if ((owner = socket_owner(places.system))) {
    chosen.path = places.system;
  } else {
    chosen.path = places.own;
  }
  // With user 1000 and a socket of user 0, `error` is set and `notice` stays empty; with user 0
  // and a socket of user 1000, it is the other way round. `path` is filled in both cases, so a
  // caller must look at `error` before using it.
  if (owner && *owner != places.user) {
    if (places.user != 0) {
      chosen.error = "the control socket " + chosen.path + " belongs to " + user_name(*owner) +
                     ": run the command as that user, or name your own host's socket with --control PATH";
      return chosen;
    }
    chosen.notice = "vindel-host: using the control socket " + chosen.path + ", which belongs to " +
                    user_name(*owner) + " (not to you)";
    return chosen;
  }
  chosen.notice = "vindel-host: using the control socket " + chosen.path +
                  (passed_over.empty() ? "" : " (not the one at " + passed_over + ": --control names that one)");
  return chosen;
}

// Besides the text in `error`, a failure leaves its cause in errno, which clear_stale_socket
// depends on.
int connect_control_socket(const std::string& path, std::string& error) {
  sockaddr_un address;
  if (!fill_address(path, address, error)) {
    errno = EINVAL;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = failure(path, std::string("socket: ") + std::strerror(errno));
    return -1;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // close() and the building of the message may both change errno, so it is saved first and put
    // back last.
    int saved = errno;
    close(fd);
    error = saved == ENOENT ? failure(path, "no host is listening (the socket is not there)")
            : saved == ECONNREFUSED ? failure(path, "no host is listening (a stale socket)")
                                    : failure(path, std::strerror(saved));
    errno = saved;
    return -1;
  }
  return fd;
}

// remove() needs only the path and the file's identity, so the file is also unlinked when the
// descriptor was released earlier.
ListeningSocket::~ListeningSocket() {
  remove();
  if (fd_ >= 0) close(fd_);
}

ListeningSocket::ListeningSocket(ListeningSocket&& other) noexcept { *this = std::move(other); }

// What this object held is given up first. The source is left with fd -1 and an empty path, so its
// destructor neither closes nor unlinks anything; its old device and inode do no harm, because
// remove() stops at an empty path.
ListeningSocket& ListeningSocket::operator=(ListeningSocket&& other) noexcept {
  if (this != &other) {
    remove();
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::exchange(other.path_, std::string());
    device_ = other.device_;
    inode_ = other.inode_;
  }
  return *this;
}

ListeningSocket ListeningSocket::open(const std::string& path, std::string& error) {
  ListeningSocket result;
  sockaddr_un address;
  if (!fill_address(path, address, error) || !check_directory(path, error) || !clear_stale_socket(path, error)) {
    return result;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = failure(path, std::string("socket: ") + std::strerror(errno));
    return result;
  }
  // The socket file takes its mode from the umask: none for group and others
  // from the start, so there is no moment in which another user could connect.
  mode_t old_mask = umask(0177);
  // The mask 0177 leaves at most 0600. It belongs to the whole process, so files made by other
  // threads in this moment get it too; it is put back before the result of bind is even looked at.
  int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int bind_errno = errno;
  umask(old_mask);
  if (bound != 0) {
    close(fd);
    error = failure(path, std::string("bind: ") + std::strerror(bind_errno));
    return result;
  }
  struct stat status {};
  if (chmod(path.c_str(), 0600) != 0 || lstat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) {
    error = failure(path, std::string("cannot set its mode: ") + std::strerror(errno));
    close(fd);
    return result;
  }
  // Filled in before listen(), so that the destructor can undo both the descriptor and the file if
  // that call fails.
  result.fd_ = fd;
  result.path_ = path;
  result.device_ = status.st_dev;
  result.inode_ = status.st_ino;
  if (listen(fd, 16) != 0) {
    error = failure(path, std::string("listen: ") + std::strerror(errno));
    return ListeningSocket();  // `result` goes, and with it the socket file
  }
  return result;
}

// path_ stays set, so valid() remains true and the destructor still unlinks the file, but it no
// longer closes the descriptor.
int ListeningSocket::release_fd() { return std::exchange(fd_, -1); }

// If another process has replaced the file, the device and inode no longer match and the new file
// stays. The path is cleared either way, so a second call does nothing.
void ListeningSocket::remove() {
  if (path_.empty()) return;
  struct stat status {};
  if (lstat(path_.c_str(), &status) == 0 && status.st_dev == device_ && status.st_ino == inode_) {
    unlink(path_.c_str());
  }
  path_.clear();
}

}  // namespace host::control
