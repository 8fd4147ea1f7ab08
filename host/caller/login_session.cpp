/*
 * Carries one caller from the greeting to either a finished login or a hang-up. Events from the
 * connection feed the dialog, and the dialog acts back through this class to write, check
 * passwords and create accounts. Both outcomes set ending_, which turns late lines and late
 * checker answers into no-ops. The host is told of the end once the connection is closed or handed
 * on and the timer handle has closed.
 */
#include "host/caller/login_session.h"

#include <ctime>

namespace host {

// address_ and peer_name_ are read through connection_, so connection_ must stay declared before
// them. They are copies, which lets logging go on after the connection has been handed over.
LoginSession::LoginSession(uv_loop_t* loop, LoginHost& host, const LoginSettings& settings,
                           std::unique_ptr<CallerConnection> connection)
    : loop_(loop),
      host_(host),
      settings_(settings),
      connection_(std::move(connection)),
      address_(connection_->address()),
      peer_name_(connection_->peer_name()),
      dialog_(*this, settings.registration_open) {
  ConnectionUser& user = *this;
  connection_->set_user(user);
  uv_timer_init(loop_, &timer_);
  timer_.data = this;
  last_key_ms_ = uv_now(loop_);
}

LoginSession::~LoginSession() = default;

void LoginSession::begin() {
  connection_->start();
  // A one-shot timer: 90 seconds become 90000 ms, with the cast first so that the product is
  // computed in 64 bits.
  uv_timer_start(&timer_, on_timer, static_cast<uint64_t>(settings_.deadline_seconds) * 1000, 0);
  say("\r\n" + settings_.face->name + "\r\n\r\n");
  dialog_.start();
}

void LoginSession::begin_logged_in(const Account& account) {
  connection_->start();
  uv_timer_start(&timer_, on_timer, static_cast<uint64_t>(settings_.deadline_seconds) * 1000, 0);
  say("\r\n" + settings_.face->name + "\r\n\r\n");
  log(account.name + " logged in");
  dialog_.start_logged_in(account);
}

// One timer serves two stages. The first firing is the deadline, and hang_up() then restarts it
// with the grace period; a firing with ending_ set closes the connection by force.
void LoginSession::on_timer(uv_timer_t* timer) {
  LoginSession& self = *static_cast<LoginSession*>(timer->data);
  if (!self.ending_) {
    self.log("the time to log in is over");
    self.say("\r\nThe time to log in is over. Goodbye.\r\n");
    self.hang_up("the time to log in is over");
    return;
  }
  if (self.connection_) self.connection_->force_close();  // read nothing of the goodbye
}

// --- The caller --------------------------------------------------------

void LoginSession::caller_typed() { last_key_ms_ = uv_now(loop_); }

void LoginSession::caller_line(std::string line) {
  if (ending_) {
    wipe(line);
    return;
  }
  try {
    dialog_.line(std::move(line));
  } catch (const AccountError& error) {
    account_failure(error.what());
  }
  // The line may be a password, and a moved-from string can still hold its bytes, so it is wiped
  // after a failure too.
  wipe(line);
}

void LoginSession::caller_gone(std::string_view why) {
  if (!ending_) log("the caller " + std::string(why));
  hang_up(why);
}

// --- The dialog's helpers ------------------------------------------------

void LoginSession::say(std::string_view text) {
  if (connection_) connection_->write(text);
}

void LoginSession::set_echo(LineEditor::Echo echo, size_t longest_line) {
  connection_->editor().set_echo(echo);
  connection_->editor().set_longest_line(longest_line);
}

void LoginSession::one_key_answer() {
  if (settings_.one_key) connection_->editor().set_one_key_for_next_line();
}

std::optional<Account> LoginSession::find_account(std::string_view name) { return host_.accounts().find(name); }

void LoginSession::check_login(const std::string& name, std::string password) {
  // A moved-from string keeps the bytes of a short one: wiped below.
  ticket_ = host_.login_checker().check(name, std::move(password), address_, [this](const LoginVerdict& verdict) {
    // Cleared first, since the check is over and hang_up() must not cancel it any more.
    ticket_ = 0;
    if (ending_) return;
    try {
      dialog_.login_checked(verdict);
    } catch (const AccountError& error) {
      account_failure(error.what());
    }
  });
  wipe(password);
}

bool LoginSession::may_register() { return host_.login_checker().may_register(address_); }

void LoginSession::make_account(const std::string& name, std::string password) {
  ticket_ = host_.login_checker().make_account(
      name, std::move(password), address_, [this](std::optional<Account> account, const std::string& error) {
        ticket_ = 0;
        if (ending_) return;
        // A non-empty error means that no account was made; the dialog sees the result just when
        // the text is empty.
        if (!error.empty()) {
          account_failure(error);
          return;
        }
        dialog_.account_made(std::move(account));
      });
  wipe(password);
}

void LoginSession::log(std::string_view line) {
  host_.log("call from " + (peer_name_.empty() ? std::string("here") : peer_name_) + ": " + std::string(line));
}

void LoginSession::account_failure(const std::string& what) {
  log(what);
  say("\r\nSorry, the user database failed. Please tell the sysop.\r\n");
  hang_up("the user database failed");
}

void LoginSession::give_up(std::string_view reason) {
  say("Goodbye.\r\n");
  hang_up(reason);
}

void LoginSession::logged_in(const LoginResult& result) {
  // Set before anything else, so that a shut_down() or hang_up() from here on does nothing to a
  // caller who is already in.
  ending_ = true;
  uv_timer_stop(&timer_);
  try {
    host_.accounts().record_call(result.account.id, static_cast<int64_t>(std::time(nullptr)));
  } catch (const AccountError& error) {
    log(error.what());  // the call goes on: only the last-call time is lost
  }
  // The terminal is known now: the board's screens in the caller's charset.
  const Charset charset = result.utf8 ? Charset::kUtf8 : Charset::kCp437;
  const BoardFace& face = *settings_.face;
  connection_->write(face.welcome.for_caller(result.ansi, charset));
  connection_->set_last_words(face.goodbye.for_caller(result.ansi, charset));
  // Moving the connection out first leaves connection_ null while the host runs. maybe_finish()
  // reads that null as nothing left to wait for.
  std::unique_ptr<CallerConnection> connection = std::move(connection_);
  host_.logged_in(*this, std::move(connection), result);
  maybe_finish();
}

// --- Ends --------------------------------------------------------------

void LoginSession::shut_down(std::string_view why) {
  if (ending_) return;
  if (!why.empty()) say("\r\n" + std::string(why) + "\r\n");
  hang_up(why.empty() ? "stopped" : why);
}

// The reason is unused here; callers have logged or said what they want known before this point,
// while say() still has an open connection.
void LoginSession::hang_up(std::string_view) {
  if (ending_) return;
  // Must precede close(): if closing reports back at once, maybe_finish() already finds the
  // session ending.
  ending_ = true;
  if (ticket_ != 0) host_.login_checker().cancel(ticket_);
  ticket_ = 0;
  connection_->close();
  uv_timer_start(&timer_, on_timer, kHangUpGraceMs, 0);
  maybe_finish();
}

// Called from each place that may complete the end. finishing_ keeps the timer from being closed
// twice, which libuv does not allow.
void LoginSession::maybe_finish() {
  if (finishing_ || !ending_ || (connection_ && !connection_->closed())) return;
  finishing_ = true;
  if (connection_) log("the call ended in the login");
  // libuv uses the handle until this callback runs, so the session must live that long.
  // login_finished() may delete it, hence nothing follows that call.
  uv_close(reinterpret_cast<uv_handle_t*>(&timer_), [](uv_handle_t* handle) {
    LoginSession& self = *static_cast<LoginSession*>(handle->data);
    self.host_.login_finished(self);
  });
}

}  // namespace host
