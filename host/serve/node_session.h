// One caller on one node, from connect to hang-up: the telnet protocol (or
// a plain stream), the host's line input, the login talk, the door on the
// node, the idle timeout and the end of the call.
//
//   NodeSession session(loop, host, node, settings);
//   session.stream().accept_from(server)   (or open_fd(...))
//   session.begin_login();                 // serve: log in, then the door
//   session.begin_door(settings, utf8);    // drop file: the door at once
//   // the front end routes its DoorHost's events by node:
//   session.door_text(bytes); session.input_taken(); session.door_ended(code);
//   // and learns through SessionHost::session_finished(node) that the
//   // session is over (every handle closed): only then may it go.
//
// Lines. The host echoes and edits the line (host/line_editor.h) and gives
// each finished line to the door as one input message; lines the door's
// channel has no room for wait in a backlog, sent on input_taken(). Lines of
// a UTF-8 terminal are turned into code page 437 first.
//
// Ends. A hang-up, an idle timeout or the host going down sends the door the
// stop message; a door that has not ended 5 seconds later is killed. When
// the door ends, the caller is told goodbye and disconnected (a drop-file
// session only lets go of the connection: the BBS that started it goes on
// with the caller). Idle: after `idle_seconds` without a key the caller is
// warned; a further minute (or `idle_seconds`, if shorter) without a key
// hangs up.
#ifndef TALVO_HOST_SERVE_NODE_SESSION_H_
#define TALVO_HOST_SERVE_NODE_SESSION_H_

#include <uv.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/accounts/account_store.h"
#include "host/door_host.h"
#include "host/line_editor.h"
#include "host/serve/caller_stream.h"
#include "host/serve/cp437_input.h"
#include "host/serve/login_dialog.h"
#include "host/telnet/telnet_channel.h"
#include "host/terminal/terminal_renderer.h"

namespace host {

class SessionHost {
 public:
  virtual ~SessionHost() = default;
  virtual DoorHost& doors() = 0;
  // The user database; null when this front end has no logins.
  virtual AccountStore* accounts() = 0;
  virtual const std::vector<std::string>& door_command() const = 0;
  virtual void log(std::string_view line) = 0;
  virtual void session_finished(uint16_t node) = 0;
};

struct SessionSettings {
  int idle_seconds = 0;           // 0: no idle limit
  bool telnet = true;             // the stream speaks telnet
  bool negotiate = true;          // offer this host's telnet options
  bool registration_open = true;  // new callers may make an account
  bool own_connection = true;     // hang up at the end (else let go)
  std::string host_name = "Vindel BBS";
};

class NodeSession : private CallerStreamListener, private TelnetListener, private LoginActions {
 public:
  static constexpr size_t kLongestLine = 79;
  static constexpr int kStopGraceMs = 5000;

  NodeSession(uv_loop_t* loop, SessionHost& host, uint16_t node, SessionSettings settings);
  ~NodeSession() override;
  NodeSession(const NodeSession&) = delete;
  NodeSession& operator=(const NodeSession&) = delete;

  CallerStream& stream() { return stream_; }
  uint16_t node() const { return node_; }
  // The peer's address for the log ("" for a local terminal).
  void set_peer(std::string peer) { peer_ = std::move(peer); }

  void begin_login();
  void begin_door(const NodeSettings& settings, bool utf8);
  void door_text(std::string_view bytes);
  // The door asks for a secret line: the caller's next line shows as '*'.
  void secret_line() { editor_.set_echo_for_next_line(LineEditor::Echo::kMasked); }
  void door_ended(int exit_code);
  void input_taken() { flush_backlog(); }
  // The host is going down (or the caller was told to go): stop the door and
  // hang up.
  void shut_down(std::string_view why);
  // A line of the host's own for the caller (a page, a warning; code page
  // 437), on a fresh line between the door's texts.
  void host_line(std::string_view text);

  // What the sysop's node list shows beside the host's tables.
  bool in_door() const { return door_slot_ >= 0; }
  int64_t call_since() const { return call_since_; }
  int64_t idle_seconds() const;
  bool utf8() const { return utf8_; }
  const std::string& terminal_name() const { return terminal_type_; }

 private:
  // CallerStreamListener
  void stream_data(std::string_view bytes) override;
  void stream_ended(std::string_view why) override;
  void stream_closed() override;
  // TelnetListener
  void send_to_peer(std::string_view bytes) override { stream_.write(bytes); }
  void caller_data(std::string_view bytes) override;
  void window_size(uint16_t columns, uint16_t rows) override;
  void terminal_type(std::string_view name) override;
  void protocol_error(std::string_view what) override;
  // LoginActions
  void say(std::string_view text) override { write_caller(text); }
  void set_echo(LineEditor::Echo echo, size_t longest_line) override;
  std::optional<Account> find_account(std::string_view name) override;
  void check_password(const std::string& hash, std::string password) override;
  void make_account(const std::string& name, std::string password) override;
  void start_delay(int ms) override;
  void log(std::string_view line) override;
  void give_up(std::string_view reason) override;
  void logged_in(const LoginResult& result) override;

  struct PasswordJob;
  // The slow hash on libuv's thread pool: a check against `hash`, or a new
  // hash for the account `name`.
  void queue_password_job(bool verify, const std::string& name, const std::string& hash, std::string password);
  static void on_password_work(uv_work_t* work);
  static void on_password_done(uv_work_t* work, int status);
  static void on_delay(uv_timer_t* timer);
  static void on_idle(uv_timer_t* timer);
  static void on_grace_over(uv_timer_t* timer);

  void open_stream();
  // Puts the caller on the node and starts the door; `after_enter`: the
  // caller's Enter has just been echoed.
  void enter_door(const NodeSettings& settings, bool utf8, bool after_enter);
  void write_caller(std::string_view bytes);
  void take_line(std::string line);
  void flush_backlog();
  void restart_idle_timer();
  void hang_up(std::string_view why);
  void stop_door();
  void account_failure(const AccountError& error);
  void maybe_finish();
  uv_timer_t* timer(int index) { return &timers_[index]; }

  uv_loop_t* loop_;
  SessionHost& host_;
  uint16_t node_;
  SessionSettings settings_;
  std::string peer_;
  CallerStream stream_;
  std::unique_ptr<TelnetChannel> telnet_;
  LineEditor editor_{kLongestLine};
  LoginDialog dialog_;
  bool in_login_ = false;
  std::optional<TerminalRenderer> renderer_;
  Utf8ToCp437 cp437_;
  bool utf8_ = false;
  std::string caller_name_;
  std::string terminal_type_;
  uint16_t screen_width_ = 80;
  int64_t call_since_ = 0;                          // Unix seconds
  uint64_t last_key_ms_ = 0;                        // the loop's clock

  int door_slot_ = -1;  // -1: no door running
  bool stop_sent_ = false;
  std::deque<std::string> backlog_;
  bool flushing_ = false;
  bool idle_warned_ = false;

  bool stream_open_ = false;  // the caller may be written to
  bool stream_closed_ = false;
  bool ending_ = false;
  bool finishing_ = false;
  int pending_jobs_ = 0;
  int open_timers_ = 0;
  // 0 delay, 1 idle, 2 stop grace (also the deadline for a slow hang-up)
  uv_timer_t timers_[3]{};
};

}  // namespace host

#endif  // TALVO_HOST_SERVE_NODE_SESSION_H_
