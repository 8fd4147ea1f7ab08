// `vindel-host serve`: callers by telnet, SSH and the browser terminal, a
// login pool in front of the nodes, and the door on each node.
//
//   ServeOptions options;  options.node_count = 4;  options.port = 2323;
//   options.door_command = {"talvo", "/srv/talvo/"};
//   return run_serve(options);          // until SIGTERM or SIGINT
//
// The Server listens and composes the floors below: every connection first
// joins the LoginPool (host/caller/login_pool.h: its bounds, the refusals),
// and a caller who has logged in goes to the NodePool
// (host/serve/node_pool.h: the lowest free node, or every node is busy).
// The control socket's actions are SysopActions (host/serve/sysop_actions.h):
// the node list, paging, ending a call, the shutdown countdown.
//
// Descriptors. At the start the soft RLIMIT_NOFILE is raised to the hard
// one, and 64 + 8 per node of them are kept in reserve for the doors, the
// log and the user database (host/caller/descriptor_reserve.h): a
// connection on any way in that would eat into it is closed at once, and
// that is logged at most once a minute. The browser terminal's port takes
// at most half of what the reserve leaves (65536 at most), and 16
// connections from one address (host/web/web_server.h), so that a flood of
// it leaves room for telnet, SSH and the doors.
//
// SIGTERM or SIGINT: the listener closes, every caller is told the host is
// going down, every running door gets the stop message, and the host waits
// up to 5 seconds for the doors to end, kills what remains, and ends.
//
// The sysop's log is standard error, one line per event: the address it
// listens on (with the real port when asked for port 0), who is on which
// node, each node's status texts, refused connections, door ends, holds.
// Nothing of a password is ever logged.
//
// Behind proxies. `trusted_proxies` (host/caller/trusted_proxies.h) are
// the proxies whose word on a caller's address the host takes: with
// `proxy_protocol` each connection from one of them on the telnet and SSH
// ports must begin with a PROXY header (host/caller/proxy_protocol.h),
// read before the host sends a byte, within 10 seconds (the login time
// when shorter), and the caller it names is the connection's for
// everything: the limits per address, the login's tallies and holds, the
// log, the nodes and the drop files (host/telnet/relayed_calls.h,
// host/ssh/ssh_server.h). A connection from any other address is served
// as a caller of its own and refused when it begins with a header. The
// browser terminal takes X-Forwarded-For from them, with or without
// `proxy_protocol` (host/web/web_server.h).
//
// Other transports work through a Server: take_place() gives a connection
// just accepted its place among the callers logging in (or refuses it),
// admit() puts the caller into the login pool in that place, and
// login_checker() checks a password that another protocol asked for with
// the same delays and holds. SSH (host/ssh/, --ssh-port) and
// the browser terminal (host/web/, --web-port) are such transports; the log
// line of each call names its way in ("a call from ssh 203.0.113.7:50312").
#ifndef TALVO_HOST_SERVE_SERVER_H_
#define TALVO_HOST_SERVE_SERVER_H_

#include <uv.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/accounts/account_store.h"
#include "host/accounts/board_gate.h"
#include "host/accounts/board_store.h"
#include "host/accounts/login_checker.h"
#include "host/caller/caller_admission.h"
#include "host/caller/caller_transport.h"
#include "host/caller/descriptor_reserve.h"
#include "host/caller/login_pool.h"
#include "host/caller/trusted_proxies.h"
#include "host/control/control_server.h"
#include "host/serve/node_pool.h"
#include "host/serve/sysop_actions.h"

namespace host {

struct ServeOptions {
  int node_count = 4;
  std::string address = "127.0.0.1";
  int port = 2323;
  std::string user_database = "vindel-users.db";  // or a postgresql:// URI
  std::string boards_secret;  // the linked boards' secret file; empty: its default for user_database
  bool registration_open = true;
  int idle_seconds = 300;  // 0: no idle limit
  int64_t time_limit_minutes = 0;  // each call's time in the door; 0: no limit
  bool line_mode = false;          // every answer waits for Enter
  // The board's face (host/caller/board_face.h): the greeting's line (empty:
  // "Vindel BBS."), and the welcome and goodbye screens, each FILE.ans and
  // FILE.asc (empty: none).
  std::string board_name;
  std::string welcome_screen;
  std::string goodbye_screen;
  int login_pool = 32;     // connections logging in at once
  int login_seconds = 90;  // to log in
  int per_address = 3;     // connections logging in at once from one address; 0: no limit
  LoginLimits login_limits;
  std::vector<std::string> door_command;
  // The control socket (host/control/); empty: the default path, where a
  // failure is logged and the host serves without it.
  std::string control_path;
  int minute_ms = 60000;  // the length of a minute: a shutdown countdown's, a time limit's
  // Where the programs that doors start are looked up (empty: the default,
  // host/doors/door_host.h).
  std::string doors_dir;
  bool no_sandbox = false;  // doors run unconfined (host/doors/door_sandbox.h)
  int ssh_port = -1;  // -1: no SSH; on `address`
  std::string ssh_host_key = "vindel-ssh-host-key";
  int web_port = -1;  // -1: no browser terminal
  int rlogin_port = -1;  // -1: no rlogin (linked boards' callers, host/rlogin/); on `address`
  int board_nodes = 0;   // nodes one linked board's callers may take at once; 0: no limit
  std::string web_address = "127.0.0.1";
  std::string web_cert;  // both set: HTTPS and WSS
  std::string web_key;
  std::string web_root;  // the page's files
  std::vector<std::string> web_names;  // further names of this host for Host and Origin
  // This host's name on a board of several hosts (accounts in PostgreSQL,
  // host/serve/board_link.h); empty: the machine's name.
  std::string host_name;
  bool proxy_protocol = false;  // telnet and SSH connections from trusted_proxies begin with a PROXY header
  std::vector<std::string> trusted_proxies;  // networks, "10.0.0.0/8" (host/caller/trusted_proxies.h)
};

// Returns the exit status: 0 after a signal, 1 when it could not start, 2
// for a setting that cannot work (the doors' confinement, a screen file).
int run_serve(const ServeOptions& options);

class BoardLink;
class RelayedCalls;
class RloginServer;
class SshServer;
class WebServer;

class Server : public CallerAdmitter,
               private LoginPoolListener,
               private NodePoolListener,
               private StoppableHost {
 public:
  static constexpr int kShutdownGraceMs = 5000;

  // `sandbox`: how the doors are confined (choose_door_sandbox()).
  // `face`: the board's name and screens, read from `options` at the start.
  Server(uv_loop_t* loop, const ServeOptions& options, AccountStore& accounts, DoorSandbox sandbox,
         std::shared_ptr<const BoardFace> face = std::make_shared<const BoardFace>());
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens and runs until stopped; the exit status.
  int run();

  void admit(std::unique_ptr<CallerTransport> transport);
  // CallerAdmitter: SSH, browser and rlogin callers. A place is refused
  // first for the host's reserve of descriptors (descriptors_), then by
  // the login pool's bounds.
  using CallerAdmitter::take_place;
  PreLoginTicket take_place(const std::string& address, const std::string& who, PlaceKind kind) override;
  bool relay_place(PreLoginTicket& ticket, const std::string& address, const std::string& who,
                   PlaceKind kind) override {
    return logins_.relay_place(ticket, address, who, kind);
  }
  using CallerAdmitter::admit;
  void admit(std::unique_ptr<CallerTransport> transport, const Admission& admission, PreLoginTicket ticket) override;
  LoginChecker& login_checker() override { return checker_; }
  void log(std::string_view line) override;
  // As on SIGTERM; `why` is logged.
  void stop(const std::string& why) override;

 private:
  // LoginPoolListener
  std::optional<SeatedNode> node_of(const Account& account) override;
  void logged_in(std::unique_ptr<CallerConnection> connection, const LoginResult& result,
                 const std::string& peer_name) override;
  void login_left() override { maybe_close(); }
  // NodePoolListener
  void node_freed() override { maybe_close(); }
  NodeClaim claim_node(uint16_t node, const std::string& caller) override;
  void node_released(uint16_t node) override;
  // StoppableHost
  bool stopping() const override { return stopping_; }

  bool open_control();
  // The linked boards' hand-overs (host/accounts/board_gate.h), for every way in.
  bool open_boards();
  // With accounts in PostgreSQL: this host's part in the board (board_).
  bool join_board();
  bool listen();
  // The SSH and web ports, where asked for.
  bool listen_remote();
  void stop_remote();
  static void on_connection(uv_stream_t* listener, int status);
  static void on_signal(uv_signal_t* handle, int number);
  static void on_grace_over(uv_timer_t* timer);
  // Tells the caller `text`, then closes the connection.
  void refuse(std::unique_ptr<CallerConnection> connection, std::string_view text);
  bool idle() const { return logins_.empty() && nodes_.empty(); }
  // Once stopping: closes everything when the last caller has gone.
  void maybe_close();
  void close_all();

  uv_loop_t* loop_;
  const ServeOptions& options_;
  TrustedProxies trusted_proxies_;
  DescriptorReserve descriptors_;
  NodePool nodes_;
  LoginChecker checker_;
  LoginPool logins_;
  SysopActions sysop_;
  control::ControlServer control_;
  uv_tcp_t listener_{};
  bool listener_open_ = false;
  uv_signal_t interrupt_signal_{};
  uv_signal_t terminate_signal_{};
  uv_timer_t grace_timer_{};
  bool signals_open_ = false;
  bool stopping_ = false;
  std::unique_ptr<BoardLink> board_;
  std::unique_ptr<BoardStore> boards_;
  std::unique_ptr<BoardGate> board_gate_;
  std::unique_ptr<RelayedCalls> relayed_;  // telnet calls from trusted proxies, before their headers
  std::unique_ptr<RloginServer> rlogin_;
  std::unique_ptr<SshServer> ssh_;
  std::unique_ptr<WebServer> web_;
};

}  // namespace host

#endif  // TALVO_HOST_SERVE_SERVER_H_
