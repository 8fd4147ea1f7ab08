// The SSH way in of `vindel-host serve`: a listener on the libuv loop and
// one SshConnection per caller (host/ssh/ssh_connection.h), on libssh's
// server side in non-blocking mode.
//
//   SshServer ssh(loop, admitter);     // serve's login pool
//   std::string problem = ssh.start({.address = "0.0.0.0", .port = 2222,
//                                    .host_key = "/srv/bbs/ssh-host-key"});
//   ssh.port();     // the bound port (also when 0 was asked for)
//   ssh.stop();     // no more callers; those not yet on a node are let go
//
// Callers handed to the login pool end their calls with their transports;
// the loop keeps running until they have. At most kMostLoggingIn callers may
// be between the connect and the shell request at once (the SSH handshake
// and password, before the login pool counts them); a connection beyond
// that is closed at once and logged.
#ifndef TALVO_HOST_SSH_SSH_SERVER_H_
#define TALVO_HOST_SSH_SSH_SERVER_H_

#include <libssh/server.h>
#include <uv.h>

#include <set>
#include <string>

#include "host/caller/caller_admission.h"

namespace host {

class SshConnection;

struct SshOptions {
  std::string address = "127.0.0.1";
  int port = 2222;
  std::string host_key = "vindel-ssh-host-key";
  bool registration_open = true;
  int login_seconds = 90;  // from the connect to the shell request
};

class SshServer {
 public:
  static constexpr int kMostLoggingIn = 16;

  SshServer(uv_loop_t* loop, CallerAdmitter& admitter);
  ~SshServer();
  SshServer(const SshServer&) = delete;
  SshServer& operator=(const SshServer&) = delete;

  // "" once listening, else what failed.
  std::string start(const SshOptions& options);
  int port() const { return port_; }
  void stop();

  // For the connections.
  uv_loop_t* loop() { return loop_; }
  CallerAdmitter& admitter() { return admitter_; }
  const SshOptions& options() const { return options_; }
  void connection_gone(SshConnection* connection) { connections_.erase(connection); }
  void left_login(SshConnection* connection) { logging_in_.erase(connection); }

 private:
  static void on_connection(uv_stream_t* listener, int status);

  uv_loop_t* loop_;
  CallerAdmitter& admitter_;
  SshOptions options_;
  ssh_bind bind_ = nullptr;
  uv_tcp_t listener_{};
  bool listening_ = false;
  int port_ = -1;
  std::set<SshConnection*> connections_;
  std::set<SshConnection*> logging_in_;
};

}  // namespace host

#endif  // TALVO_HOST_SSH_SSH_SERVER_H_
