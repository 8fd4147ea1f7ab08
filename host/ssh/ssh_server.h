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
// the loop keeps running until they have. Each connection takes its place
// among the callers logging in at its accept (CallerAdmitter::take_place():
// the login pool's bounds, per address and in all, and the host's reserve
// of descriptors); one refused is closed at once, and the refusal logged.
// The place is held through the key exchange, the password and the
// requests up to the shell, and goes into the login pool with the caller;
// a connection silent for 10 seconds may be ended for a newcomer when the
// pool is full (host/caller/login_places.h).
//
// With `proxy_protocol`, before libssh gets a connection's descriptor: a
// connection from one of `trusted_proxies` must begin with a PROXY header,
// read off the socket to its last byte (host/caller/proxy_header_wait.h),
// and the caller it names is the connection's (its place, the password's
// tallies and holds, the log); one from any other address is a caller of
// its own, refused when its first bytes begin a header. Either wait is
// bounded by the key exchange's time; a header that is malformed or late,
// and a refused one, are logged and the connection closed. A trusted proxy
// that hangs up before a byte (a health check) is not logged.
#ifndef TALVO_HOST_SSH_SSH_SERVER_H_
#define TALVO_HOST_SSH_SSH_SERVER_H_

#include <libssh/server.h>
#include <uv.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "host/caller/caller_admission.h"
#include "host/caller/proxy_header_wait.h"
#include "host/caller/tcp_listener.h"
#include "host/caller/trusted_proxies.h"

namespace host {

class SshConnection;

struct SshOptions {
  std::string address = "127.0.0.1";
  int port = 2222;
  std::string host_key = "vindel-ssh-host-key";
  bool registration_open = true;
  int login_seconds = 90;  // from the connect to the shell request
  int key_exchange_seconds = 10;  // from the connect to the end of the key exchange
  bool proxy_protocol = false;    // connections from trusted_proxies begin with a PROXY header
  TrustedProxies trusted_proxies;
};

class SshServer {
 public:
  SshServer(uv_loop_t* loop, CallerAdmitter& admitter);
  ~SshServer();
  SshServer(const SshServer&) = delete;
  SshServer& operator=(const SshServer&) = delete;

  // "" once listening, else what failed.
  std::string start(const SshOptions& options);
  int port() const { return listener_.port(); }
  void stop();

  // For the connections.
  uv_loop_t* loop() { return loop_; }
  CallerAdmitter& admitter() { return admitter_; }
  const SshOptions& options() const { return options_; }
  void connection_gone(SshConnection* connection) { connections_.erase(connection); }

 private:
  // A connection waiting for what comes before its SSH.
  struct Waiting {
    int fd = -1;
    std::string address;
    std::string peer;
    bool from_proxy = false;
    PreLoginTicket ticket;
    ProxyHeaderWait* wait = nullptr;
  };

  static void on_connection(uv_stream_t* listener, int status);
  // Hands the connection to libssh.
  void begin(int fd, const std::string& address, const std::string& peer, PreLoginTicket ticket);
  void wait_for_header(int fd, bool from_proxy, const std::string& address, const std::string& peer,
                       PreLoginTicket ticket);
  void header_read(uint64_t id, const ProxyHeaderOutcome& outcome);
  // Ends the wait and closes the connection.
  void drop(uint64_t id);

  uv_loop_t* loop_;
  CallerAdmitter& admitter_;
  SshOptions options_;
  ssh_bind bind_ = nullptr;
  TcpListener listener_;
  std::set<SshConnection*> connections_;
  std::map<uint64_t, Waiting> waiting_;
  uint64_t next_wait_ = 1;
};

}  // namespace host

#endif  // TALVO_HOST_SSH_SSH_SERVER_H_
