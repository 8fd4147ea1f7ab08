// A TCP listener on the libuv loop: what the ways in that accept their own
// callers (SSH, rlogin) share to bind an address and listen on it.
//
//   TcpListener listener;                      // a member of the server
//   std::string problem = listener.listen(loop, "ssh", "0.0.0.0", 2222,
//                                         /*backlog=*/16, this, on_connection);
//   listener.port();     // the bound port (also when 0 was asked for), -1 before
//   listener.close();    // no more connections; also when it goes
//
// on_connection gets the listener's stream, whose data is the `owner`
// given. The address is IPv4 or IPv6, as written.
#ifndef TALVO_HOST_CALLER_TCP_LISTENER_H_
#define TALVO_HOST_CALLER_TCP_LISTENER_H_

#include <uv.h>

#include <string>

namespace host {

class TcpListener {
 public:
  TcpListener() = default;
  ~TcpListener() { close(); }
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // "" once listening, else what failed, beginning "`way`: ".
  std::string listen(uv_loop_t* loop, const std::string& way, const std::string& address, int port, int backlog,
                     void* owner, uv_connection_cb on_connection);
  int port() const { return port_; }
  void close();

 private:
  uv_tcp_t handle_{};
  bool open_ = false;
  int port_ = -1;
};

}  // namespace host

#endif  // TALVO_HOST_CALLER_TCP_LISTENER_H_
