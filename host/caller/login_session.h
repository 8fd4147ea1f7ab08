// One caller logging in, in the host's login pool (host/caller/login_pool.h):
// no node is taken yet. The connection (any transport) shows the host's
// greeting and the login dialog (host/caller/login_dialog.h); passwords are
// checked by the LoginChecker with its delays and holds. Once the caller has
// logged in, the LoginHost gets the connection back to put it on a node.
//
//   LoginSession login(loop, host, settings, std::move(connection));
//   login.begin();     // "\r\nVindel BBS.\r\n\r\nName: " (the board's name)
//   // -> host.logged_in(login, connection, result), or the call ends;
//   // -> host.login_finished(login) once every handle is closed: delete.
//
// The deadline: `deadline_seconds` after begin() the login is over, said
// in one line, and the call ends; keys do not move it.
//
// The board's face (host/caller/board_face.h): its name is the greeting's
// line; once the caller has logged in and the terminal is known, the
// welcome screen is shown, and the goodbye screen is given to the
// connection as its last words, shown whenever the call ends from the
// host's side (the door ended, the sysop or the host ended it).
#ifndef TALVO_HOST_CALLER_LOGIN_SESSION_H_
#define TALVO_HOST_CALLER_LOGIN_SESSION_H_

#include <uv.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/accounts/account_store.h"
#include "host/accounts/login_checker.h"
#include "host/caller/board_face.h"
#include "host/caller/caller_connection.h"
#include "host/caller/login_dialog.h"

namespace host {

class LoginSession;

// What a login calls back: the login pool that holds it.
class LoginHost {
 public:
  virtual ~LoginHost() = default;
  virtual AccountStore& accounts() = 0;
  virtual LoginChecker& login_checker() = 0;
  virtual std::optional<SeatedNode> node_of(const Account& account) = 0;
  virtual void log(std::string_view line) = 0;
  // The caller has logged in; the host takes the connection on.
  virtual void logged_in(LoginSession& login, std::unique_ptr<CallerConnection> connection,
                         const LoginResult& result) = 0;
  virtual void login_finished(LoginSession& login) = 0;
};

struct LoginSettings {
  bool registration_open = true;
  int deadline_seconds = 90;
  bool one_key = true;  // a Y/N or charset question takes one key, no Enter
  std::shared_ptr<const BoardFace> face = std::make_shared<const BoardFace>();  // never null
};

class LoginSession : private ConnectionUser, private LoginActions {
 public:
  static constexpr int kHangUpGraceMs = 5000;

  LoginSession(uv_loop_t* loop, LoginHost& host, const LoginSettings& settings,
               std::unique_ptr<CallerConnection> connection);
  ~LoginSession() override;
  LoginSession(const LoginSession&) = delete;
  LoginSession& operator=(const LoginSession&) = delete;

  void begin();
  // For a caller whose transport checked the account (SSH): the greeting,
  // then only the terminal questions.
  void begin_logged_in(const Account& account);
  // The terminal is known for sure (the browser terminal): no questions.
  void fix_terminal(bool ansi, bool utf8) { dialog_.set_fixed_terminal(ansi, utf8); }
  // Ends the login with `why` told to the caller (empty: nothing told).
  void shut_down(std::string_view why);
  // The peer's address for the limits per address.
  const std::string& address() const { return address_; }
  const std::string& peer_name() const { return peer_name_; }
  // The loop's time (ms) of the caller's last key, or of begin().
  uint64_t last_key_ms() const { return last_key_ms_; }

 private:
  // ConnectionUser
  void caller_typed() override;
  void caller_line(std::string line) override;
  void caller_terminal_type(std::string_view name) override { dialog_.set_terminal_type(name); }
  void caller_gone(std::string_view why) override;
  void connection_closed() override { maybe_finish(); }
  // LoginActions
  void say(std::string_view text) override;
  void set_echo(LineEditor::Echo echo, size_t longest_line) override;
  void one_key_answer() override;
  std::optional<Account> find_account(std::string_view name) override;
  void check_login(const std::string& name, std::string password) override;
  bool may_register() override;
  void make_account(const std::string& name, std::string password) override;
  std::optional<SeatedNode> node_of(const Account& account) override { return host_.node_of(account); }
  void log(std::string_view line) override;
  void give_up(std::string_view reason) override;
  void logged_in(const LoginResult& result) override;

  static void on_timer(uv_timer_t* timer);
  void hang_up(std::string_view why);
  void account_failure(const std::string& what);
  void maybe_finish();

  uv_loop_t* loop_;
  LoginHost& host_;
  LoginSettings settings_;
  std::unique_ptr<CallerConnection> connection_;  // null once handed on
  std::string address_;
  std::string peer_name_;
  LoginDialog dialog_;
  uint64_t ticket_ = 0;  // of the check or account in work, 0: none
  uint64_t last_key_ms_ = 0;
  bool ending_ = false;
  bool finishing_ = false;
  // The deadline, then the grace for a caller who reads nothing.
  uv_timer_t timer_{};
};

}  // namespace host

#endif  // TALVO_HOST_CALLER_LOGIN_SESSION_H_
