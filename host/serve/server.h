// `vindel-host serve`: callers by telnet (and any other transport that is
// admitted), a login pool in front of the nodes, and the door on each node.
//
//   ServeOptions options;  options.node_count = 4;  options.port = 2323;
//   options.door_command = {"talvo", "/srv/talvo/"};
//   return run_serve(options);          // until SIGTERM or SIGINT
//
// Every connection first joins the login pool, which takes no node: at most
// `login_pool` connections log in at once (32), at most `per_address` of
// them from one address (3; IPv6 counts by /64), and each has
// `login_seconds` (90) to log in, not moved by keys. A connection past
// these bounds is told so in one line and closed; when the pool is full, a
// newcomer first takes the place of the login that has been silent longest
// if that one has had no key for 10 seconds, so idle sockets never keep a
// real caller out. After the login the caller takes the lowest free node,
// or hears that every node is busy; an account already on a node is
// refused a second login. Guessing and new accounts are limited by the
// LoginChecker (host/accounts/login_checker.h).
//
// The control socket lets the sysop list the nodes, page a caller, end a
// call (the caller is told why, the door gets the stop message) and shut
// the host down after a warning each minute, during which new calls are
// refused with the sysop's message; the host then stops as on SIGTERM.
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
// Other transports work through a Server: admit() puts a caller into the
// login pool, and login_checker() checks a password that another protocol
// asked for with the same delays and holds. SSH (host/ssh/, --ssh-port) and
// the browser terminal (host/web/, --web-port) are such transports; the log
// line of each call names its way in ("a call from ssh 203.0.113.7:50312").
#ifndef TALVO_HOST_SERVE_SERVER_H_
#define TALVO_HOST_SERVE_SERVER_H_

#include <uv.h>

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/accounts/account_store.h"
#include "host/accounts/login_checker.h"
#include "host/control/control_server.h"
#include "host/doors/door_host.h"
#include "host/caller/caller_admission.h"
#include "host/caller/caller_transport.h"
#include "host/caller/login_session.h"
#include "host/caller/node_session.h"

namespace host {

struct ServeOptions {
  int node_count = 4;
  std::string address = "127.0.0.1";
  int port = 2323;
  std::string user_database = "vindel-users.db";
  bool registration_open = true;
  int idle_seconds = 300;  // 0: no idle limit
  int64_t time_limit_minutes = 0;  // each call's time in the door; 0: no limit
  bool line_mode = false;          // every answer waits for Enter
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
  int ssh_port = -1;  // -1: no SSH; on `address`
  std::string ssh_host_key = "vindel-ssh-host-key";
  int web_port = -1;  // -1: no browser terminal
  std::string web_address = "127.0.0.1";
  std::string web_cert;  // both set: HTTPS and WSS
  std::string web_key;
  std::string web_root;  // the page's files
};

// Returns the exit status: 0 after a signal, 1 when it could not start.
int run_serve(const ServeOptions& options);

class SshServer;
class WebServer;

class Server : public DoorHostListener,
               public SessionHost,
               public CallerAdmitter,
               private LoginPool,
               private control::ControlActions {
 public:
  static constexpr int kShutdownGraceMs = 5000;
  static constexpr int kSilentLoginMs = 10000;

  Server(uv_loop_t* loop, const ServeOptions& options, AccountStore& accounts);
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens and runs until stopped; the exit status.
  int run();

  void admit(std::unique_ptr<CallerTransport> transport);
  // CallerAdmitter: SSH and browser callers.
  void admit(std::unique_ptr<CallerTransport> transport, const Admission& admission) override;
  size_t logins() const { return logins_.size(); }
  // As on SIGTERM; `why` is logged.
  void stop(const std::string& why);
  LoginChecker& login_checker() override { return checker_; }
  AccountStore& accounts() override { return accounts_; }
  uv_loop_t* loop() const { return loop_; }

  // DoorHostListener
  void text(uint16_t node, std::string_view bytes) override;
  void door_ended(uint16_t node, int slot, int exit_code) override;
  void input_taken(uint16_t node) override;
  void status(uint16_t node, std::string_view text) override;
  void log(std::string_view line) override;
  void secret_line(uint16_t node) override;
  void answer_length(uint16_t node, uint16_t length) override;
  void door_waiting(uint16_t node) override;

  // SessionHost
  DoorHost& doors() override { return doors_; }
  const std::vector<std::string>& door_command() const override { return options_.door_command; }
  void session_finished(uint16_t node) override;

 private:
  // LoginPool
  std::optional<uint16_t> node_of(const Account& account) override;
  void logged_in(LoginSession& login, std::unique_ptr<CallerConnection> connection,
                 const LoginResult& result) override;
  void login_finished(LoginSession& login) override;

  // ControlActions
  void control_log(std::string_view line) override { log(line); }
  std::vector<control::NodeRow> list_nodes() override;
  control::Reply page(int node, const std::string& text) override;
  control::Reply kick(int node, const std::string& reason) override;
  control::Reply shutdown(int minutes, const std::string& message) override;
  // The session on the sysop's node number, or the reason there is none.
  NodeSession* session_for(int node, std::string& error);
  std::string countdown_text() const;
  void warn_callers();
  static void on_countdown(uv_timer_t* timer);
  bool open_control();

  bool listen();
  // The SSH and web ports, where asked for.
  bool listen_remote();
  void stop_remote();
  static void on_connection(uv_stream_t* listener, int status);
  static void on_signal(uv_signal_t* handle, int number);
  static void on_grace_over(uv_timer_t* timer);
  // Tells the caller `text`, then closes the connection.
  void refuse(std::unique_ptr<CallerConnection> connection, std::string_view text);
  bool idle() const;
  void close_all();

  uv_loop_t* loop_;
  const ServeOptions& options_;
  AccountStore& accounts_;
  DoorHost doors_;
  LoginChecker checker_;
  std::array<std::unique_ptr<NodeSession>, kMaxNodes> sessions_;
  std::list<std::unique_ptr<LoginSession>> logins_;
  uv_tcp_t listener_{};
  bool listener_open_ = false;
  uv_signal_t interrupt_signal_{};
  uv_signal_t terminate_signal_{};
  uv_timer_t grace_timer_{};
  bool signals_open_ = false;
  bool stopping_ = false;
  control::ControlServer control_;
  std::unique_ptr<SshServer> ssh_;
  std::unique_ptr<WebServer> web_;
  uv_timer_t countdown_timer_{};
  int shutdown_minutes_ = 0;  // > 0: a shutdown is counting down
  std::string shutdown_message_;
};

}  // namespace host

#endif  // TALVO_HOST_SERVE_SERVER_H_
