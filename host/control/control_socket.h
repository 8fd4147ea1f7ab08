// Where the control socket lives, and opening it safely.
//
//   std::string path = default_control_path();   // or the sysop's --control
//   std::string error;
//   ListeningSocket socket = ListeningSocket::open(path, error);
//   if (!socket.valid()) { log(error); ... }
//   ... uv_pipe_open(&pipe, socket.release_fd()) ...
//   // when the host ends: socket.remove();  (also done by the destructor)
//
// The host's default path:
//   $RUNTIME_DIRECTORY/control        the systemd unit's runtime directory
//                                     (/run/vindel-host)
//   $XDG_RUNTIME_DIR/vindel-host/control   the user's runtime directory
//   /tmp/vindel-host-UID/control      else
//
// The client's default (choose_client_socket), when --control names none:
//   1. $RUNTIME_DIRECTORY/control, when that is set (a command the unit
//      itself runs)
//   2. the user's own path ($XDG_RUNTIME_DIR/... or /tmp/vindel-host-UID/
//      control, as the host's), when a socket is there
//   3. /run/vindel-host/control, the unit's, when a socket is there (a
//      sysop's shell on a board run by the unit)
//   4. else the user's own path (where no host listens: the client says so)
// The user's own socket comes before the unit's: a sysop who runs a serve
// of their own means that one. The command always says on standard error
// which socket it took, and names the unit's when it passed over it. A
// socket there that belongs to another user is taken only by root, and
// then said to be that user's; anyone else is refused with the owner's
// name (the host would refuse them too), so that no command lists another
// user's board as if it were the sysop's own.
// The socket's directory is made (mode 0700) when it is missing; one that
// others may write into without the sticky bit, or a made one that is not
// the user's own, is refused, and so is one of another user (root aside).
//
// The socket is made with mode 0600, owned by the host's user. A path that
// exists as something else than a socket is refused and left alone; a
// socket there that another host still listens on is refused; a stale
// socket of this user (nobody listens) is replaced. remove() unlinks the
// socket only while the path is still the one this object made.
#ifndef TALVO_HOST_CONTROL_CONTROL_SOCKET_H_
#define TALVO_HOST_CONTROL_CONTROL_SOCKET_H_

#include <sys/types.h>
#include <sys/un.h>

#include <cstddef>
#include <string>

namespace host::control {

// The longest path a control socket can have: what a socket address holds,
// less its NUL. A longer one is refused (also as an option, before a run).
constexpr size_t kLongestControlPath = sizeof(sockaddr_un::sun_path) - 1;

std::string default_control_path();  // the host's

// Where a client looks (above), as this process sees it.
struct SocketPlaces {
  std::string runtime;  // $RUNTIME_DIRECTORY's socket, or ""
  std::string own;      // the user's own path
  std::string system;   // the unit's path
  uid_t user = 0;       // the client's effective user
};
SocketPlaces client_socket_places();

// The client's choice: `path` and the line to say about it ("vindel-host:
// using the control socket PATH ..."), or `error` when it must not use it.
struct ClientSocket {
  std::string path;
  std::string notice;
  std::string error;
};
ClientSocket choose_client_socket(const SocketPlaces& places);

class ListeningSocket {
 public:
  ListeningSocket() = default;
  ~ListeningSocket();
  ListeningSocket(ListeningSocket&& other) noexcept;
  ListeningSocket& operator=(ListeningSocket&& other) noexcept;

  // A listening socket at `path`, or an invalid one with the reason in
  // `error`.
  static ListeningSocket open(const std::string& path, std::string& error);

  bool valid() const { return fd_ >= 0 || !path_.empty(); }
  const std::string& path() const { return path_; }
  // The descriptor, now owned by the caller (the socket file stays until
  // remove()).
  int release_fd();
  void remove();

 private:
  int fd_ = -1;
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// Connects to the control socket at `path`: the descriptor, or -1 with the
// reason in `error`.
int connect_control_socket(const std::string& path, std::string& error);

}  // namespace host::control

#endif  // TALVO_HOST_CONTROL_CONTROL_SOCKET_H_
