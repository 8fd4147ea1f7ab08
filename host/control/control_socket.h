// Where the control socket lives, and opening it safely.
//
//   std::string path = default_control_path();   // or the sysop's --control
//   std::string error;
//   ListeningSocket socket = ListeningSocket::open(path, error);
//   if (!socket.valid()) { log(error); ... }
//   ... uv_pipe_open(&pipe, socket.release_fd()) ...
//   // when the host ends: socket.remove();  (also done by the destructor)
//
// The default path, for the host and its client alike:
//   $RUNTIME_DIRECTORY/control        the systemd unit's runtime directory
//                                     (/run/vindel-host)
//   /run/vindel-host/control          for the client, when that socket
//                                     exists (a sysop's shell on a board run
//                                     by the unit)
//   $XDG_RUNTIME_DIR/vindel-host/control   the user's runtime directory
//   /tmp/vindel-host-UID/control      else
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

#include <string>

namespace host::control {

std::string default_control_path();           // the host's
std::string default_client_control_path();    // the client's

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
