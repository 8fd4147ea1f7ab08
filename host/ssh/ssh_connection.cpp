/*
 * Runs one caller's SSH session as a state machine on the loop. Socket events, the kick timer and
 * the checker's answer lead to process(), which takes libssh's messages, then channel input, then
 * queued output, and looks at state_ again after each step, since any of them may close the
 * connection. The shell request makes a RemoteTransport: keys go in through it, and its output
 * comes back through the RemoteLink methods. Apart from a failed setup in the constructor, endings
 * go through close(), and the object is deleted once its last libuv handle has closed.
 */
#include "host/ssh/ssh_connection.h"

#include <unistd.h>

#include <algorithm>
#include <memory>

#include "host/terminal/line_editor.h"
#include "host/caller/caller_admission.h"
#include "host/ssh/ssh_server.h"

// libssh marks its message interface deprecated in favour of callbacks, but
// only messages can be answered later: a password check runs on the thread
// pool and is answered after the checker's delay, without holding the loop.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace host {
namespace {

// The user name that makes an account instead of logging in.
bool is_new_user(const std::string& name) {
  // Setting bit 0x20 folds ASCII case: 'N' (0x4E) becomes 'n' (0x6E), so `New` and `NEW` match as
  // well, while `news` fails on its length.
  return name.size() == 3 && (name[0] | 0x20) == 'n' && (name[1] | 0x20) == 'e' && (name[2] | 0x20) == 'w';
}

constexpr int kEndGraceMs = 5000;

}  // namespace

SshConnection::SshConnection(SshServer& server, ssh_bind bind, int fd, std::string address, std::string peer,
                             PreLoginTicket ticket)
    : server_(&server),
      loop_(server.loop()),
      address_(std::move(address)),
      peer_(std::move(peer)),
      place_(std::move(ticket)),
      connected_ms_(uv_now(loop_)) {
  // Both timers are set up before anything can fail, so each way out of the constructor has them
  // to close.
  for (uv_timer_t* timer : {&deadline_, &kick_}) {
    uv_timer_init(loop_, timer);
    timer->data = this;
  }
  // Counts the handles on_closed() must still see: the two timers, and the poll handle once it is
  // initialised.
  open_handles_ = 2;
  session_ = ssh_new();
  if (session_ != nullptr && uv_poll_init(loop_, &poll_, fd) == 0) {
    poll_.data = this;
    ++open_handles_;
  } else {
    ::close(fd);
    // close() cannot serve here: it would stop and close a poll handle that may never have been
    // initialised.
    log("ssh: cannot take the call of " + peer_);
    state_ = State::kClosed;
    uv_close(reinterpret_cast<uv_handle_t*>(&deadline_), on_closed);
    uv_close(reinterpret_cast<uv_handle_t*>(&kick_), on_closed);
    return;
  }
  if (ssh_bind_accept_fd(bind, session_, fd) != SSH_OK) {
    close("ssh: cannot start a session for " + peer_ + ": " + ssh_get_error(bind));
    return;
  }
  // Without this, ssh_handle_key_exchange() would wait for a slow caller and hold up the loop for
  // everyone else.
  ssh_set_blocking(session_, 0);
  ssh_set_auth_methods(session_, SSH_AUTH_METHOD_PASSWORD);
  // The pool logs that the place went to a newcomer.
  place_.on_give_way([this] { close(""); });
  // The shorter limit comes first: 10 and 90 give 10 seconds, 10 and 5 give 5. process() restarts
  // the timer when the key exchange is over.
  const int first = std::min(server.options().key_exchange_seconds, server.options().login_seconds);
  uv_timer_start(&deadline_, on_deadline, static_cast<uint64_t>(first) * 1000, 0);
  log("ssh: a call from " + peer_);
  // Starts the exchange and, through update_poll(), the watch on the socket, which is not polled
  // before this.
  process();
}

// Reached from on_closed() alone, after close() has returned to the loop, so no process() further
// up the stack still needs the session.
SshConnection::~SshConnection() {
  if (session_ != nullptr) ssh_free(session_);
  if (server_ != nullptr) server_->connection_gone(this);
}

// A connection whose transport is alive outlasts the server, which is why other methods test
// server_ for null. close() comes before the pointer is cleared, because logging and cancelling a
// password check go through it.
void SshConnection::detach() {
  if (transport_ == nullptr) close("ssh: the host is going down: letting " + peer_ + " go");
  if (server_ != nullptr) server_->connection_gone(this);
  server_ = nullptr;
}

void SshConnection::log(const std::string& line) {
  if (server_ != nullptr) server_->admitter().log(line);
}

// --- The protocol ------------------------------------------------------

void SshConnection::on_poll(uv_poll_t* handle, int status, int events) {
  SshConnection& self = *static_cast<SshConnection*>(handle->data);
  if (status < 0) {
    self.close(std::string("ssh: the connection of ") + self.peer_ + " failed: " + uv_strerror(status));
    return;
  }
  // Room to write says nothing about the caller, so only incoming bytes count as a sign of life.
  if ((events & UV_READABLE) != 0) self.place_.heard();
  self.process();
}

void SshConnection::on_kick(uv_timer_t* timer) { static_cast<SshConnection*>(timer->data)->process(); }

void SshConnection::process() {
  if (state_ == State::kClosed) return;
  if (state_ == State::kKeyExchange) {
    int status = ssh_handle_key_exchange(session_);
    // More bytes are needed; the next socket event comes back to this same step.
    if (status == SSH_AGAIN) {
      update_poll();
      return;
    }
    if (status != SSH_OK) {
      close("ssh: the key exchange with " + peer_ + " failed: " + ssh_get_error(session_));
      return;
    }
    state_ = State::kAuth;
    // The rest of the login time, from the connect.
    const uint64_t login_ms = static_cast<uint64_t>(server_ != nullptr ? server_->options().login_seconds : 0) * 1000;
    // With 90 seconds to log in and 4 spent on the key exchange, 86 are left. If the time is
    // already used up, the timer gets 1 ms, since the unsigned subtraction would wrap to a huge
    // wait.
    const uint64_t spent = uv_now(loop_) - connected_ms_;
    uv_timer_start(&deadline_, on_deadline, login_ms > spent ? login_ms - spent : 1, 0);
  }
  // Takes every message libssh has ready: bytes it has already read off the socket raise no
  // further poll event. handle() sees to the freeing of each one.
  while (state_ != State::kClosed) {
    ssh_message message = ssh_message_get(session_);
    if (message == nullptr) break;
    handle(message);
  }
  if (state_ == State::kClosed) return;
  // Follows the messages because a shell request among them may just have set transport_.
  read_channel();
  if (state_ == State::kClosed) return;
  flush_to_caller();
  if (state_ == State::kClosed) return;
  // Tested after reading and flushing, so that what the caller sent before leaving still reaches
  // the transport.
  if (ssh_is_connected(session_) == 0) {
    close(transport_ != nullptr || state_ == State::kEnding ? "" : "ssh: " + peer_ + " left before logging in");
    return;
  }
  update_poll();
}

void SshConnection::update_poll() {
  if (state_ == State::kClosed) return;
  int events = UV_READABLE;
  // Writability is asked for only while output is pending; an idle socket is nearly always
  // writable and would wake the loop without end.
  if ((ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0) events |= UV_WRITABLE;
  if (events != poll_events_) {
    poll_events_ = events;
    uv_poll_start(&poll_, events, on_poll);
  }
}

void SshConnection::handle(ssh_message message) {
  int type = ssh_message_type(message);
  if (type == SSH_REQUEST_AUTH) {
    handle_auth(message);
    return;
  }
  // A session channel asked for before login, or a second one, falls through to the default reply
  // at the bottom, which refuses it.
  if (type == SSH_REQUEST_CHANNEL_OPEN && authenticated_ && channel_ == nullptr &&
      ssh_message_subtype(message) == SSH_CHANNEL_SESSION) {
    channel_ = ssh_message_channel_request_open_reply_accept(message);
    ssh_message_free(message);
    if (channel_ == nullptr) close("ssh: cannot open a channel for " + peer_);
    return;
  }
  if (type == SSH_REQUEST_CHANNEL && channel_ != nullptr && ssh_message_channel_request_channel(message) == channel_) {
    handle_channel_request(message);
    return;
  }
  ssh_message_reply_default(message);
  ssh_message_free(message);
}

void SshConnection::handle_auth(ssh_message message) {
  // One password is checked at a time: a request that comes while another waits for its answer is
  // refused without reaching the checker.
  if (authenticated_ || pending_auth_ != nullptr || server_ == nullptr) {
    ssh_message_reply_default(message);
    ssh_message_free(message);
    return;
  }
  int method = ssh_message_subtype(message);
  const char* user = ssh_message_auth_user(message);
  // Copied, because password_answered() logs the name after it has freed the message.
  user_ = user != nullptr ? user : "";
  // account_ stays empty on this path, and begin_call() admits the caller without an account. With
  // registration closed, `new` is checked like any other name.
  if (is_new_user(user_) && server_->options().registration_open &&
      (method == SSH_AUTH_METHOD_NONE || method == SSH_AUTH_METHOD_PASSWORD)) {
    registering_ = true;
    authenticated_ = true;
    ssh_message_auth_reply_success(message, 0);
    ssh_message_free(message);
    log("ssh: " + peer_ + " logs in to make an account");
    return;
  }
  // Clients commonly open with method "none" to learn what is offered. The reply names password,
  // and failures_ does not count it.
  if (method != SSH_AUTH_METHOD_PASSWORD) {
    ssh_message_auth_set_methods(message, SSH_AUTH_METHOD_PASSWORD);
    ssh_message_reply_default(message);
    ssh_message_free(message);
    return;
  }
  // Kept unanswered until password_answered(). If the connection ends first, close() frees it and
  // cancels the check by ticket_, since the callback holds a bare `this`.
  pending_auth_ = message;
  const char* password = ssh_message_auth_password(message);
  try {
    ticket_ = server_->admitter().login_checker().check(
        user_, password != nullptr ? password : "", address_, [this](const LoginVerdict& verdict) {
          ticket_ = 0;
          password_answered(verdict);
        });
  } catch (const AccountError& error) {
    log(std::string("ssh: ") + error.what());
    close("ssh: the user database failed; letting " + peer_ + " go");
  }
}

void SshConnection::password_answered(const LoginVerdict& verdict) {
  if (state_ == State::kClosed || pending_auth_ == nullptr) return;
  ssh_message message = pending_auth_;
  // Cleared before anything else, so that handle_auth() will take the caller's next try.
  pending_auth_ = nullptr;
  if (verdict.outcome == LoginVerdict::Outcome::kAccepted && verdict.account) {
    authenticated_ = true;
    account_ = verdict.account;
    ssh_message_auth_reply_success(message, 0);
    ssh_message_free(message);
    log("ssh: " + account_->name + " logged in from " + peer_);
    // The answer came from the checker and not from the socket, so process() is called here to
    // take what arrived meanwhile and to watch for writability if the reply is still pending.
    process();
    return;
  }
  ssh_message_auth_set_methods(message, SSH_AUTH_METHOD_PASSWORD);
  ssh_message_reply_default(message);
  ssh_message_free(message);
  // The check itself failed, which says nothing about the password, so it is not added to
  // failures_.
  if (verdict.outcome == LoginVerdict::Outcome::kFailed) {
    close("ssh: " + verdict.error + "; letting " + peer_ + " go");
    return;
  }
  ++failures_;
  log("ssh: wrong password for " + user_ + " from " + peer_ + " (" + std::to_string(failures_) + " on this call)");
  // The fifth refusal is still answered above, and then the connection closes.
  if (failures_ >= kMostFailures) {
    close("ssh: " + std::to_string(failures_) + " wrong passwords: letting " + peer_ + " go");
    return;
  }
  process();
}

void SshConnection::on_deadline(uv_timer_t* timer) {
  SshConnection& self = *static_cast<SshConnection*>(timer->data);
  // One timer has three uses: the key exchange, the rest of the login time and the grace after
  // end_channel(). The state tells which of them ran out.
  if (self.state_ == State::kEnding || self.transport_ != nullptr) {
    self.close("");  // a client that does not close after the channel's close
  } else if (self.state_ == State::kKeyExchange) {
    const int seconds = self.server_ != nullptr ? std::min(self.server_->options().key_exchange_seconds,
                                                           self.server_->options().login_seconds)
                                                : 0;
    self.close("ssh: " + self.peer_ + " did not end the key exchange within " + std::to_string(seconds) + " seconds");
  } else {
    self.close("ssh: " + self.peer_ + " did not log in in time");
  }
}

void SshConnection::handle_channel_request(ssh_message message) {
  switch (ssh_message_subtype(message)) {
    case SSH_CHANNEL_REQUEST_PTY: {
      const char* term = ssh_message_channel_request_pty_term(message);
      terminal_type_ = term != nullptr ? term : "";
      int width = ssh_message_channel_request_pty_width(message);
      int height = ssh_message_channel_request_pty_height(message);
      // Width and height are judged separately, and one out of range keeps its earlier value: 120
      // by 0 on a new connection gives 120 by 24.
      if (width > 0 && width <= 0xFFFF) columns_ = static_cast<uint16_t>(width);
      if (height > 0 && height <= 0xFFFF) rows_ = static_cast<uint16_t>(height);
      ssh_message_channel_request_reply_success(message);
      break;
    }
    case SSH_CHANNEL_REQUEST_WINDOW_CHANGE: {
      int width = ssh_message_channel_request_pty_width(message);
      int height = ssh_message_channel_request_pty_height(message);
      // Here both are taken or neither, and a height of 0 passes. Before the shell request there
      // is no transport to tell, and begin_call() uses the stored size.
      if (width > 0 && width <= 0xFFFF && height >= 0 && height <= 0xFFFF) {
        columns_ = static_cast<uint16_t>(width);
        rows_ = static_cast<uint16_t>(height);
        if (transport_ != nullptr) transport_->window(columns_, rows_);
      }
      ssh_message_channel_request_reply_success(message);
      break;
    }
    case SSH_CHANNEL_REQUEST_SHELL:
      // A second shell request finds kInCall and is refused. The first is answered and freed
      // before the hand-over, and returns past the shared free below.
      if (state_ == State::kAuth && server_ != nullptr) {
        ssh_message_channel_request_reply_success(message);
        ssh_message_free(message);
        begin_call();
        return;
      }
      ssh_message_reply_default(message);
      break;
    default:
      ssh_message_reply_default(message);
      break;
  }
  ssh_message_free(message);
}

// --- The call ----------------------------------------------------------

void SshConnection::begin_call() {
  state_ = State::kInCall;
  // The login limit ends here; end_channel() uses the same timer again.
  uv_timer_stop(&deadline_);
  auto transport = std::make_unique<RemoteTransport>(static_cast<RemoteLink&>(*this), address_, "ssh " + peer_, terminal_type_, columns_, rows_);
  // Ownership goes to the admitter with the move below, so this plain pointer is good only until
  // transport_gone() or close() clears it. It is set before admit() so that calls back during it
  // find the transport.
  transport_ = transport.get();
  Admission admission;
  if (!registering_) admission.account = account_;
  server_->admitter().admit(std::move(transport), admission, std::move(place_));
}

void SshConnection::read_channel() {
  if (channel_ == nullptr || transport_ == nullptr || hung_up_) return;
  char buffer[4096];
  // Input waits in libssh until the transport has started and while it is paused. transport_ is
  // tested on each turn because keys() may end the call and clear it.
  while (!reading_paused_ && transport_ != nullptr && transport_->started()) {
    int count = ssh_channel_read_nonblocking(channel_, buffer, sizeof buffer, 0);
    if (count == SSH_ERROR) {
      close("");
      return;
    }
    // Zero means nothing now, a negative count the end of the input; the test for a hang-up below
    // tells them apart.
    if (count <= 0) break;
    transport_->keys(std::string_view(buffer, static_cast<size_t>(count)));
  }
  // Once this side has closed the channel, the end is the caller's client
  // closing the connection (it may still be writing out what it got).
  if (eof_sent_ || transport_ == nullptr) return;
  if (ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_)) {
    // Makes read_channel() return early from now on, so the transport hears of the hang-up once.
    hung_up_ = true;
    transport_->ended("hung up");
  }
}

void SshConnection::send_to_caller(std::string_view bytes) {
  // Bytes sent after end_call() are dropped; only what was queued before it still goes out.
  if (state_ == State::kClosed || call_ending_) return;
  to_caller_.append(bytes);
  flush_to_caller();
  update_poll();
}

void SshConnection::flush_to_caller() {
  if (channel_ == nullptr || state_ == State::kClosed || eof_sent_) return;
  size_t before = to_caller_.size();
  while (!to_caller_.empty() && !hung_up_) {
    uint32_t window = ssh_channel_window_size(channel_);
    if (window == 0) break;
    // With 100000 bytes queued and a window of 40000, full writes send 32768, then 7232, and the
    // loop stops at window 0. The other 60000 wait for the client's window adjustment, which
    // arrives as a readable event and leads back here through process().
    size_t chunk = std::min<size_t>({to_caller_.size(), window, 32768});
    int written = ssh_channel_write(channel_, to_caller_.data(), static_cast<uint32_t>(chunk));
    if (written < 0) {
      close("");
      return;
    }
    if (written == 0) break;
    to_caller_.erase(0, static_cast<size_t>(written));
  }
  // Tells the transport only when the queue has shrunk, so that it can send more.
  if (to_caller_.size() < before && transport_ != nullptr) transport_->drained();
  if (call_ending_ && (to_caller_.empty() || hung_up_)) end_channel();
}

void SshConnection::resume_reading() {
  // Input libssh already holds raises no poll event, so clearing the flag alone could leave it
  // unread; the kick timer runs process().
  reading_paused_ = false;
  // Not from inside the caller's own callbacks: on the loop's next turn.
  if (state_ != State::kClosed) uv_timer_start(&kick_, on_kick, 0, 0);
}

void SshConnection::end_call() {
  if (state_ == State::kClosed) return;
  // Set before the flush, which tests it: an empty queue closes the channel at once, a longer one
  // when a later flush has emptied it.
  call_ending_ = true;
  state_ = State::kEnding;
  flush_to_caller();
  update_poll();
}

void SshConnection::drop_call() { close(""); }

void SshConnection::transport_gone() {
  transport_ = nullptr;
  // After end_call() the transport may go while its last output is still queued, so the connection
  // stays to send it.
  if (state_ != State::kClosed && !call_ending_) close("");
}

void SshConnection::end_channel() {
  if (eof_sent_) return;
  eof_sent_ = true;
  // A caller who has hung up gets no exit status or EOF, just the close.
  if (!hung_up_) {
    ssh_channel_request_send_exit_status(channel_, 0);
    ssh_channel_send_eof(channel_);
  }
  ssh_channel_close(channel_);
  uv_timer_start(&deadline_, on_deadline, kEndGraceMs, 0);
}

// --- The end -----------------------------------------------------------

void SshConnection::close(const std::string& why) {
  if (state_ == State::kClosed) return;
  // Set first, so that calls that come back in while the rest is torn down return at once.
  state_ = State::kClosed;
  if (!why.empty()) log(why);
  place_.release();
  if (ticket_ != 0 && server_ != nullptr) server_->admitter().login_checker().cancel(ticket_);
  ticket_ = 0;
  if (pending_auth_ != nullptr) {
    ssh_message_free(pending_auth_);
    pending_auth_ = nullptr;
  }
  // libuv must stop polling a descriptor before it is closed, so this comes ahead of
  // ssh_disconnect().
  uv_poll_stop(&poll_);
  uv_close(reinterpret_cast<uv_handle_t*>(&poll_), on_closed);
  uv_close(reinterpret_cast<uv_handle_t*>(&deadline_), on_closed);
  uv_close(reinterpret_cast<uv_handle_t*>(&kick_), on_closed);
  // Closes the socket; the poll handle no longer watches it.
  ssh_disconnect(session_);
  // Last: the transport's owner may go in this call.
  RemoteTransport* transport = transport_;
  // Cleared before the call, so nothing reached from it uses the transport through this
  // connection.
  transport_ = nullptr;
  if (transport != nullptr) transport->connection_closed();
}

void SshConnection::on_closed(uv_handle_t* handle) {
  SshConnection& self = *static_cast<SshConnection*>(handle->data);
  // The handles are members of this object, so its memory must last until libuv has reported each
  // one closed.
  if (--self.open_handles_ == 0) delete &self;
}

}  // namespace host
