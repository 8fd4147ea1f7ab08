// One SSH caller, from the TCP connect to the end of the call, driven from
// the libuv loop by polling the connection's socket (libssh in
// non-blocking mode; messages taken with ssh_message_get() so that a
// password check can be answered later).
//
//   new SshConnection(server, bind, fd, "192.0.2.7", "192.0.2.7:51000", std::move(ticket));
//   // owns fd and its place among the callers logging in; deletes itself
//
// Deadlines: the key exchange must be over key_exchange_seconds (10) after
// the connect, and the shell asked for login_seconds (90) after it (the
// same overall deadline as before the key exchange had one of its own);
// a connection past either is closed and logged. The place (ticket) is
// heard whenever bytes come, and given up for a newcomer by closing the
// connection (host/caller/login_places.h); at the shell request it goes
// into the login pool with the caller.
//
// Log in: password authentication through the host's LoginChecker, with the
// same delays, tallies and holds as the login dialog; the fifth refused
// password on one connection ends it. Where registering is on, the user
// name `new` is let in with any password (or none) and makes an account
// through the login dialog inside the session. Only one session channel is
// opened; its PTY request gives the terminal type and size, window changes a
// new size, and the shell request hands the caller to the login pool as a
// RemoteTransport (host/caller/remote_transport.h). Exec, subsystems, forwarding and
// every other request are refused. A caller who has not asked for the shell
// within the login time is let go.
//
// The end: when the transport is closed, what is still queued goes out,
// then exit status 0, EOF and the channel's close, and the caller's client
// closes the connection (at the latest 5 seconds on, this side does); when
// the caller closes the channel or the connection, the transport hears that
// the caller hung up.
#ifndef TALVO_HOST_SSH_SSH_CONNECTION_H_
#define TALVO_HOST_SSH_SSH_CONNECTION_H_

#include <libssh/libssh.h>
#include <libssh/server.h>
#include <uv.h>

#include <optional>
#include <string>
#include <string_view>

#include "host/accounts/account_store.h"
#include "host/accounts/login_checker.h"
#include "host/caller/login_places.h"
#include "host/caller/remote_transport.h"

namespace host {

class SshServer;

class SshConnection : private RemoteLink {
 public:
  static constexpr int kMostFailures = 5;

  // Takes `fd`, an accepted TCP connection, and its place. Deletes itself
  // at its end.
  SshConnection(SshServer& server, ssh_bind bind, int fd, std::string address, std::string peer,
                PreLoginTicket ticket);
  SshConnection(const SshConnection&) = delete;
  SshConnection& operator=(const SshConnection&) = delete;

  // The server is going away: a caller not handed on yet is let go; one in
  // the login pool or on a node ends with its transport.
  void detach();


 private:
  enum class State { kKeyExchange, kAuth, kInCall, kEnding, kClosed };
  ~SshConnection() override;

  // RemoteLink
  void send_to_caller(std::string_view bytes) override;
  size_t queued_to_caller() const override { return to_caller_.size(); }
  void pause_reading() override { reading_paused_ = true; }
  void resume_reading() override;
  void end_call() override;
  void drop_call() override;
  void transport_gone() override;

  static void on_poll(uv_poll_t* handle, int status, int events);
  static void on_deadline(uv_timer_t* timer);
  static void on_kick(uv_timer_t* timer);

  void process();
  void handle(ssh_message message);
  void handle_auth(ssh_message message);
  void handle_channel_request(ssh_message message);
  void password_answered(const LoginVerdict& verdict);
  void begin_call();
  void read_channel();
  void flush_to_caller();
  void end_channel();
  void update_poll();
  void log(const std::string& line);
  void close(const std::string& why);
  static void on_closed(uv_handle_t* handle);

  SshServer* server_;
  uv_loop_t* loop_;
  std::string address_;
  std::string peer_;
  PreLoginTicket place_;  // until the shell request hands it to the login pool
  uint64_t connected_ms_ = 0;
  ssh_session session_ = nullptr;
  ssh_channel channel_ = nullptr;
  State state_ = State::kKeyExchange;
  int poll_events_ = 0;
  uv_poll_t poll_{};
  uv_timer_t deadline_{};
  uv_timer_t kick_{};  // reads again soon after the transport resumed reading
  int open_handles_ = 0;

  RemoteTransport* transport_ = nullptr;  // owned by the login pool or the node
  bool reading_paused_ = false;
  bool call_ending_ = false;  // the transport was closed: flush, then end
  bool eof_sent_ = false;
  bool hung_up_ = false;      // the caller closed the channel
  std::string to_caller_;

  ssh_message pending_auth_ = nullptr;  // answered when the checker has
  uint64_t ticket_ = 0;
  int failures_ = 0;
  std::string user_;
  std::optional<Account> account_;
  bool registering_ = false;
  bool authenticated_ = false;
  std::string terminal_type_;
  uint16_t columns_ = 80;
  uint16_t rows_ = 24;
};

}  // namespace host

#endif  // TALVO_HOST_SSH_SSH_CONNECTION_H_
