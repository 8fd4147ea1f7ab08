// The rlogin way in of `vindel-host serve`: linked boards' callers, each
// handed over by its board with a token as the server user name
// (host/accounts/board_token.h) and the caller's name on the board as the
// client user name.
//
//   RloginServer rlogin(loop, admitter);       // serve's login pool and checker
//   std::string problem = rlogin.start({.address = "0.0.0.0", .port = 513});
//   rlogin.port();     // the bound port (also when 0 was asked for)
//   rlogin.stop();     // no more callers; those still in their handshake are let go
//
// A call: the handshake (host/rlogin/rlogin_transport.h) within
// handshake_seconds of the connect, then the hand-over is judged by the
// login checker (the board gate: its tallies and holds, so that every
// refusal counts against the address), then the call is accepted ("\0",
// and the window asked for) and admitted to the login pool with the
// caller's account: the greeting and the terminal questions follow, as
// over SSH. A refused hand-over, a broken handshake (judged as an empty
// hand-over, so counted too), a held address or a late handshake is told
// one line, as rlogin's error replies are (the byte 1 first), and the
// connection is closed; each is logged.
//
// Each call takes its place in the login pool's bounds at the accept
// (host/caller/login_places.h) and holds it through the handshake and the
// judging into the login; a call past the bounds is told so and closed,
// and a silent one may make room for a newcomer.
#ifndef TALVO_HOST_RLOGIN_RLOGIN_SERVER_H_
#define TALVO_HOST_RLOGIN_RLOGIN_SERVER_H_

#include <uv.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "host/caller/caller_admission.h"
#include "host/caller/tcp_listener.h"
#include "host/rlogin/rlogin_transport.h"

namespace host {

struct RloginOptions {
  std::string address = "127.0.0.1";
  int port = 513;
  int handshake_seconds = 10;
};

class RloginServer : private RloginEvents {
 public:
  RloginServer(uv_loop_t* loop, CallerAdmitter& admitter);
  ~RloginServer() override;
  RloginServer(const RloginServer&) = delete;
  RloginServer& operator=(const RloginServer&) = delete;

  // "" once listening, else what failed.
  std::string start(const RloginOptions& options);
  int port() const { return listener_.port(); }
  void stop();

 private:
  struct Call;
  static void on_connection(uv_stream_t* listener, int status);
  void take(int fd, const std::string& address, const std::string& peer);
  Call* call_of(RloginTransport& transport);
  void judged(Call& call, const LoginVerdict& verdict);
  // The call is over here: admitted, or told `text` and closed.
  void end(Call& call, std::string_view text);
  void log(const Call& call, const std::string& line);

  // RloginEvents
  void handshake_read(RloginTransport& transport) override;
  void handshake_broken(RloginTransport& transport, std::string_view why) override;
  void call_gone(RloginTransport& transport, std::string_view why) override;

  uv_loop_t* loop_;
  CallerAdmitter& admitter_;
  RloginOptions options_;
  TcpListener listener_;
  std::set<Call*> calls_;  // each goes once its timer has closed
};

}  // namespace host

#endif  // TALVO_HOST_RLOGIN_RLOGIN_SERVER_H_
