/*
 * Carries one caller's call on the libuv loop, from the first byte to the closing of the last
 * timer. Bytes enter through stream_data(), pass the telnet channel if there is one, are edited
 * into lines and go to the login dialog or, through a backlog, to the door; text goes back through
 * write_caller(). Password hashing alone runs on a pool thread. The ways out meet in hang_up(),
 * which sets ending_; maybe_finish() then waits for the door, the stream and pending hashes before
 * it lets the session go.
 */
#include "host/serve/node_session.h"

#include <algorithm>
#include <ctime>

#include "host/accounts/password_hash.h"

namespace host {
namespace {

// Indexes into timers_, which the header sizes by hand: a new timer needs a larger array there
// too. kTimerCount also starts open_timers_, which must count down to zero before the session is
// reported finished.
enum TimerIndex { kDelayTimer = 0, kIdleTimer = 1, kGraceTimer = 2, kTimerCount = 3 };
constexpr int kIdleWarningSeconds = 60;

int64_t now_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

// One hash or check on its way through libuv's pool. It holds its own copies of the strings, so
// the pool thread need not touch the session. For kHash, `hash` starts empty and receives the
// result.
struct NodeSession::PasswordJob {
  enum class Kind { kVerify, kHash };
  uv_work_t work{};
  NodeSession* session = nullptr;
  Kind kind = Kind::kVerify;
  std::string name;
  std::string hash;
  std::string password;
  bool matches = false;
  std::string error;
};

NodeSession::NodeSession(uv_loop_t* loop, SessionHost& host, uint16_t node, SessionSettings settings)
    : loop_(loop),
      host_(host),
      node_(node),
      settings_(std::move(settings)),
      stream_(loop, *this),
      dialog_(*this, settings_.registration_open) {
  TelnetListener& telnet_listener = *this;
  if (settings_.telnet) telnet_ = std::make_unique<TelnetChannel>(telnet_listener);
  if (!settings_.own_connection) stream_.keep_connection();
  // All three timers are set up now, used or not, so that maybe_finish() can close them without
  // asking which ran. The loop knows these handles from here on, so the session may be destroyed
  // only after their close callbacks.
  for (uv_timer_t& each : timers_) {
    uv_timer_init(loop_, &each);
    each.data = this;
  }
  open_timers_ = kTimerCount;
}

NodeSession::~NodeSession() { editor_.forget(); }

// --- The start of a call -----------------------------------------------

void NodeSession::open_stream() {
  call_since_ = now_seconds();
  last_key_ms_ = uv_now(loop_);
  stream_open_ = true;
  stream_.start();
  if (telnet_ && settings_.negotiate) telnet_->start_negotiation();
  restart_idle_timer();
}

void NodeSession::begin_login() {
  open_stream();
  write_caller("\r\n" + settings_.host_name + ", node " + std::to_string(node_ + 1) + ".\r\n\r\n");
  in_login_ = true;
  dialog_.start();
}

void NodeSession::begin_door(const NodeSettings& settings, bool utf8) {
  open_stream();
  enter_door(settings, utf8, false);
}

void NodeSession::enter_door(const NodeSettings& settings, bool utf8, bool after_enter) {
  screen_width_ = settings.screen_width;
  caller_name_ = settings.name;
  utf8_ = utf8;
  editor_.set_utf8(utf8);
  editor_.set_echo(LineEditor::Echo::kPlain);
  editor_.set_longest_line(kLongestLine);
  renderer_.emplace(utf8 ? Charset::kUtf8 : Charset::kCp437, false);
  // After the login the caller's last Enter has just been shown.
  if (after_enter) renderer_->note_line_entered();
  HostCore& core = host_.doors().core();
  // The node is configured before the door starts and cleared again if the start fails. door_slot_
  // is negative then, which keeps hang_up() from sending a stop message.
  core.configure_node(node_, settings);
  std::string error;
  door_slot_ = host_.doors().start_door(node_, host_.door_command(), error);
  if (door_slot_ < 0) {
    core.clear_node(node_);
    log(error);
    write_caller("Sorry, the door could not be started. Please tell the sysop.\r\n");
    hang_up("the door could not be started");
    return;
  }
  log(caller_name_ + " is in the door (" + (settings.ansi ? "ANSI" : "plain") + ", " + (utf8 ? "UTF-8" : "CP437") +
      ", " + std::to_string(settings.screen_width) + " columns" + (settings.sysop ? ", sysop" : "") + ")");
}

void NodeSession::logged_in(const LoginResult& result) {
  in_login_ = false;
  try {
    host_.accounts()->record_call(result.account.id, now_seconds());
  } catch (const AccountError& error) {
    log(error.what());  // the call goes on: only the last-call time is lost
  }
  enter_door(NodeSettings{result.account.name, result.ansi, screen_width_, result.account.sysop}, result.utf8, true);
}

// --- Caller input ------------------------------------------------------

void NodeSession::stream_data(std::string_view bytes) {
  if (telnet_) {
    telnet_->receive(bytes);
  } else {
    caller_data(bytes);
  }
}

// One chunk may finish several lines, and any of them can end the call; the rest are then dropped.
// The echo is written before the lines are handled, so an answer appears after what the caller
// typed.
void NodeSession::caller_data(std::string_view bytes) {
  if (ending_) return;
  last_key_ms_ = uv_now(loop_);
  idle_warned_ = false;
  restart_idle_timer();
  LineEditor::Output out;
  editor_.feed(bytes, out);
  write_caller(out.echo);
  for (std::string& line : out.lines) {
    if (renderer_) renderer_->note_line_entered();
    take_line(std::move(line));
    if (ending_) break;
  }
  for (std::string& line : out.lines) wipe(line);
}

void NodeSession::take_line(std::string line) {
  if (in_login_) {
    try {
      dialog_.line(std::move(line));
    } catch (const AccountError& error) {
      account_failure(error);
    }
    return;
  }
  if (door_slot_ < 0 || stop_sent_) return;
  backlog_.push_back(utf8_ ? cp437_.convert(line) : std::move(line));
  flush_backlog();
}

void NodeSession::flush_backlog() {
  // Delivering a line can take one off the channel at once, which calls
  // back here: the outer loop goes on with the rest.
  if (flushing_) return;
  // The front line is removed only after deliver_line() has returned, so a nested call would
  // deliver the same line twice. A refused line stays at the front and keeps its place until
  // input_taken() tries again.
  flushing_ = true;
  HostCore& core = host_.doors().core();
  while (!backlog_.empty() && door_slot_ >= 0 && core.deliver_line(node_, backlog_.front())) backlog_.pop_front();
  flushing_ = false;
}

void NodeSession::window_size(uint16_t columns, uint16_t) {
  if (columns == 0) return;
  screen_width_ = columns;
  if (door_slot_ >= 0) host_.doors().core().set_screen_width(node_, columns);
}

void NodeSession::terminal_type(std::string_view name) {
  terminal_type_ = name;
  dialog_.set_terminal_type(name);
}

void NodeSession::protocol_error(std::string_view what) {
  log("telnet: " + std::string(what));
  hang_up("a telnet protocol error");
}

// --- Output ------------------------------------------------------------

void NodeSession::door_text(std::string_view bytes) {
  if (renderer_) write_caller(renderer_->render(bytes));
}

void NodeSession::host_line(std::string_view text) {
  if (ending_) return;
  std::string line;
  if (renderer_) {
    line = renderer_->encode(text);
  } else {
    // Before the door the terminal's charset is not known yet: ASCII only.
    for (char c : text) line.push_back(static_cast<unsigned char>(c) < 128 ? c : '?');
  }
  write_caller("\r\n" + line + "\r\n");
  // The door's next "\r" pairs with this line end.
  if (renderer_) renderer_->note_line_entered();
}

int64_t NodeSession::idle_seconds() const {
  return static_cast<int64_t>((uv_now(loop_) - last_key_ms_) / 1000);
}

// Drops everything once stream_open_ is false. A farewell must therefore be written before
// hang_up(), which clears the flag.
void NodeSession::write_caller(std::string_view bytes) {
  if (!stream_open_ || bytes.empty()) return;
  if (telnet_) {
    telnet_->send(bytes);
  } else {
    stream_.write(bytes);
  }
}

// --- The login's helpers -------------------------------------------------

void NodeSession::set_echo(LineEditor::Echo echo, size_t longest_line) {
  editor_.set_echo(echo);
  editor_.set_longest_line(longest_line);
}

std::optional<Account> NodeSession::find_account(std::string_view name) { return host_.accounts()->find(name); }

void NodeSession::check_password(const std::string& hash, std::string password) {
  queue_password_job(true, "", hash, std::move(password));
}

void NodeSession::make_account(const std::string& name, std::string password) {
  queue_password_job(false, name, "", std::move(password));
}

void NodeSession::queue_password_job(bool verify, const std::string& name, const std::string& hash,
                                     std::string password) {
  auto* job = new PasswordJob;
  job->session = this;
  job->kind = verify ? PasswordJob::Kind::kVerify : PasswordJob::Kind::kHash;
  job->name = name;
  job->hash = hash;
  job->password = std::move(password);
  job->work.data = job;
  // Counted until on_password_done() runs: maybe_finish() waits for zero, so the session outlives
  // the job's pointer to it. No smart pointer owns the job while it is queued; on_password_done()
  // takes it back into one.
  ++pending_jobs_;
  uv_queue_work(loop_, &job->work, on_password_work, on_password_done);
}

// On a thread of libuv's pool: the slow hash, nothing else.
void NodeSession::on_password_work(uv_work_t* work) {
  PasswordJob& job = *static_cast<PasswordJob*>(work->data);
  // An exception must not leave a pool thread's callback, so its text travels in the job and is
  // thrown again on the loop as an AccountError. The password is wiped after the try block, hence
  // on failure too.
  try {
    if (job.kind == PasswordJob::Kind::kVerify) {
      job.matches = verify_password(job.hash, job.password);
    } else {
      job.hash = hash_password(job.password);
    }
  } catch (const std::exception& error) {
    job.error = error.what();
  }
  wipe(job.password);
}

void NodeSession::on_password_done(uv_work_t* work, int) {
  std::unique_ptr<PasswordJob> job(static_cast<PasswordJob*>(work->data));
  NodeSession& self = *job->session;
  --self.pending_jobs_;
  if (self.ending_) {
    self.maybe_finish();
    return;
  }
  try {
    if (!job->error.empty()) throw AccountError(job->error);
    if (job->kind == PasswordJob::Kind::kVerify) {
      self.dialog_.password_checked(job->matches);
    } else {
      AccountStore& accounts = *self.host_.accounts();
      bool added = accounts.add(job->name, job->hash, false, now_seconds()) == AccountStore::AddResult::kAdded;
      self.dialog_.account_made(added ? accounts.find(job->name) : std::nullopt);
    }
  } catch (const AccountError& error) {
    self.account_failure(error);
  }
  self.maybe_finish();
}

void NodeSession::account_failure(const AccountError& error) {
  log(error.what());
  write_caller("\r\nSorry, the user database failed. Please tell the sysop.\r\n");
  hang_up("the user database failed");
}

void NodeSession::start_delay(int ms) {
  uv_timer_start(timer(kDelayTimer), on_delay, static_cast<uint64_t>(ms), 0);
}

void NodeSession::on_delay(uv_timer_t* handle) {
  NodeSession& self = *static_cast<NodeSession*>(handle->data);
  if (!self.ending_) self.dialog_.delay_over();
}

void NodeSession::log(std::string_view line) {
  host_.log("node " + std::to_string(node_ + 1) + ": " + std::string(line));
}

void NodeSession::give_up(std::string_view reason) {
  write_caller("Goodbye.\r\n");
  hang_up(reason);
}

// --- Idle --------------------------------------------------------------

void NodeSession::restart_idle_timer() {
  if (settings_.idle_seconds > 0 && !ending_) {
    uv_timer_start(timer(kIdleTimer), on_idle, static_cast<uint64_t>(settings_.idle_seconds) * 1000, 0);
  }
}

void NodeSession::on_idle(uv_timer_t* handle) {
  NodeSession& self = *static_cast<NodeSession*>(handle->data);
  if (self.ending_) return;
  // The same timer fires twice, first to warn and then to hang up, unless caller_data() clears
  // idle_warned_ and restarts it in between. With idle_seconds 300 the warning comes at 300 s and
  // the end at 360 s; with 30 the grace is 30 too, so the end comes at 60 s.
  if (!self.idle_warned_) {
    self.idle_warned_ = true;
    int grace = std::min(kIdleWarningSeconds, self.settings_.idle_seconds);
    self.host_line("Are you still there? Without a key the call ends in " + std::to_string(grace) +
                   (grace == 1 ? " second." : " seconds."));
    uv_timer_start(handle, on_idle, static_cast<uint64_t>(grace) * 1000, 0);
    return;
  }
  self.write_caller("\r\nNo key for too long. Goodbye.\r\n");
  self.hang_up("idle for too long");
}

// --- Ends --------------------------------------------------------------

void NodeSession::shut_down(std::string_view why) {
  if (ending_) return;
  if (!why.empty()) host_line(why);
  hang_up(why.empty() ? "stopped" : why);
}

void NodeSession::stream_ended(std::string_view why) {
  if (!ending_) log("the caller " + std::string(why));
  stream_open_ = false;
  hang_up(why);
}

void NodeSession::hang_up(std::string_view why) {
  if (ending_) return;
  // Set before the other steps, so that a callback they set off finds the call ending and starts
  // no second hang-up. Door, stream and jobs report back later, each through maybe_finish().
  ending_ = true;
  if (door_slot_ >= 0) log("hanging up (" + std::string(why) + "): sending the door the stop message");
  stop_door();
  editor_.forget();
  stream_open_ = false;
  stream_.close();
  // Also the deadline for a caller who reads nothing of what is queued.
  uv_timer_start(timer(kGraceTimer), on_grace_over, kStopGraceMs, 0);
  uv_timer_stop(timer(kIdleTimer));
  uv_timer_stop(timer(kDelayTimer));
  maybe_finish();
}

void NodeSession::stop_door() {
  if (door_slot_ < 0 || stop_sent_) return;
  stop_sent_ = true;
  backlog_.clear();
  host_.doors().core().stop_node(node_);
}

void NodeSession::on_grace_over(uv_timer_t* handle) {
  NodeSession& self = *static_cast<NodeSession*>(handle->data);
  // Killing does not free the slot; that waits for door_ended(). The forced close is for a stream
  // still held up by unread output, which would keep the session from finishing.
  if (self.door_slot_ >= 0) {
    self.log("the door did not end after the stop message: killing it");
    self.host_.doors().kill_door(self.door_slot_);
  }
  self.stream_.force_close();
}

void NodeSession::door_ended(int exit_code) {
  if (door_slot_ < 0) return;
  // Given up first: hang_up() below would otherwise send a stop message to a door that is gone.
  door_slot_ = -1;
  backlog_.clear();
  host_.doors().core().clear_node(node_);
  log(exit_code == 0 ? "the door ended" : "the door ended with exit code " + std::to_string(exit_code));
  if (!ending_) {
    if (settings_.own_connection) write_caller("\r\nGoodbye, " + caller_name_ + ". Thanks for calling.\r\n");
    hang_up("the door ended");
    return;
  }
  maybe_finish();
}

void NodeSession::stream_closed() {
  stream_open_ = false;
  stream_closed_ = true;
  maybe_finish();
}

void NodeSession::maybe_finish() {
  // Door, stream and hashes can finish in any order, so each of them calls here and the last one
  // gets through. finishing_ keeps the timers from being closed twice, which libuv does not allow.
  if (finishing_ || !ending_ || !stream_closed_ || door_slot_ >= 0 || pending_jobs_ > 0) return;
  finishing_ = true;
  for (uv_timer_t& each : timers_) {
    uv_close(reinterpret_cast<uv_handle_t*>(&each), [](uv_handle_t* handle) {
      NodeSession& self = *static_cast<NodeSession*>(handle->data);
      // The close callbacks run later from the loop, one per timer, and the third reports the
      // session. Nothing may touch `self` after that, because the host is then free to destroy it.
      if (--self.open_timers_ == 0) self.host_.session_finished(self.node_);
    });
  }
}

}  // namespace host
