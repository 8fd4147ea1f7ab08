#include "host/caller/node_session.h"

#include <algorithm>
#include <ctime>

namespace host {
namespace {

enum TimerIndex { kIdleTimer = 0, kGraceTimer = 1, kTimeTimer = 2, kHeldOutputTimer = 3, kTimerCount = 4 };
constexpr int kIdleWarningSeconds = 60;

}  // namespace

NodeSession::NodeSession(uv_loop_t* loop, SessionHost& host, uint16_t node, SessionSettings settings,
                         std::unique_ptr<CallerConnection> connection)
    : loop_(loop), host_(host), node_(node), settings_(settings), connection_(std::move(connection)) {
  ConnectionUser& user = *this;
  connection_->set_user(user);
  for (uv_timer_t& each : timers_) {
    uv_timer_init(loop_, &each);
    each.data = this;
  }
  open_timers_ = kTimerCount;
}

NodeSession::~NodeSession() { clear_backlog(); }

// --- The start ---------------------------------------------------------

void NodeSession::begin_door(const NodeSettings& settings, Charset charset, bool after_enter) {
  if (!connection_->open()) {  // gone between the login and the node
    hang_up("the caller hung up");
    return;
  }
  connection_->start();
  call_since_ = static_cast<int64_t>(std::time(nullptr));
  last_key_ms_ = uv_now(loop_);
  restart_idle_timer();
  caller_name_ = settings.name;
  bool utf8 = charset == Charset::kUtf8;
  utf8_ = utf8;
  LineEditor& editor = connection_->editor();
  editor.set_utf8(utf8);
  editor.set_echo(LineEditor::Echo::kPlain);
  editor.set_longest_line(CallerConnection::kLongestLine);
  renderer_.emplace(charset, false);
  // After the login the caller's last Enter has just been shown.
  if (after_enter) renderer_->note_line_entered();
  HostCore& core = host_.doors().core();
  const NodeSettings& on_node = settings;
  core.configure_node(node_, on_node);
  std::string error;
  door_slot_ = host_.doors().start_door(node_, host_.door_command(), error);
  if (door_slot_ < 0) {
    core.clear_node(node_);
    log(error);
    write_caller("Sorry, the door could not be started. Please tell the sysop.\r\n");
    hang_up("the door could not be started");
    return;
  }
  log(caller_name_ + " is in the door (" + (on_node.ansi ? "ANSI" : "plain") + ", " + charset_name(charset) +
      ", " + std::to_string(on_node.screen_width) + " columns" + (on_node.sysop ? ", sysop" : "") + ")");
  start_time_limit();
}

// --- Caller input ------------------------------------------------------

void NodeSession::caller_typed() {
  if (ending_) return;
  last_key_ms_ = uv_now(loop_);
  idle_warned_ = false;
  restart_idle_timer();
}

void NodeSession::caller_line(std::string line) {
  if (renderer_) renderer_->note_line_entered();
  if (door_slot_ < 0 || stop_sent_ || ending_) {
    wipe(line);
    return;
  }
  backlog_.push_back(utf8_ ? cp437_.convert(line) : std::move(line));
  wipe(line);
  flush_backlog();
}

void NodeSession::flush_backlog() {
  // Delivering a line can take one off the channel at once, which calls
  // back here: the outer loop goes on with the rest.
  if (flushing_) return;
  flushing_ = true;
  HostCore& core = host_.doors().core();
  while (!backlog_.empty() && door_slot_ >= 0 && core.deliver_line(node_, backlog_.front())) {
    wipe(backlog_.front());
    backlog_.pop_front();
  }
  flushing_ = false;
  connection_->hold_input(backlog_.size() >= kMostWaitingLines);
}

void NodeSession::clear_backlog() {
  for (std::string& line : backlog_) wipe(line);
  backlog_.clear();
  if (connection_) connection_->hold_input(false);
}

void NodeSession::secret_line() {
  connection_->editor().set_echo_for_next_line(LineEditor::Echo::kMasked);
}

void NodeSession::answer_length(uint16_t length) {
  if (settings_.one_key && length == 1) connection_->editor().set_one_key_for_next_line();
}

void NodeSession::caller_window(uint16_t columns) {
  if (door_slot_ >= 0) host_.doors().core().set_screen_width(node_, columns);
}

// --- Output ------------------------------------------------------------

void NodeSession::door_text(std::string_view bytes) {
  if (!renderer_ || ending_) return;
  connection_->hold(renderer_->render(bytes));
  if (connection_->held_bytes() >= kHeldOutputLimit) {
    door_waiting();
  } else {
    start_held_output_timer();
  }
}

bool NodeSession::hold_echo_for_answer() {
  if (door_slot_ < 0 || ending_ || stop_sent_) return false;
  start_held_output_timer();
  return true;
}

void NodeSession::start_held_output_timer() {
  if (!uv_is_active(reinterpret_cast<uv_handle_t*>(timer(kHeldOutputTimer)))) {
    uv_timer_start(timer(kHeldOutputTimer), on_held_output_due, kHeldOutputMs, 0);
  }
}

void NodeSession::door_waiting() {
  uv_timer_stop(timer(kHeldOutputTimer));
  connection_->flush();
}

void NodeSession::on_held_output_due(uv_timer_t* handle) { static_cast<NodeSession*>(handle->data)->door_waiting(); }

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

void NodeSession::write_caller(std::string_view bytes) { connection_->write(bytes); }

void NodeSession::log(std::string_view line) {
  host_.log("node " + std::to_string(node_ + 1) + ": " + std::string(line));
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

// --- Time limit --------------------------------------------------------

void NodeSession::start_time_limit() {
  if (!settings_.time_limit_seconds) return;
  time_limit_.emplace(*settings_.time_limit_seconds, static_cast<int64_t>(uv_now(loop_)), settings_.minute_ms);
  log("time left for this call: " + std::to_string(*settings_.time_limit_seconds / 60) + " minutes");
  on_time_check(timer(kTimeTimer));
}

void NodeSession::on_time_check(uv_timer_t* handle) {
  NodeSession& self = *static_cast<NodeSession*>(handle->data);
  if (self.ending_ || self.door_slot_ < 0 || !self.time_limit_) return;
  TimeLimit::Check check = self.time_limit_->check(static_cast<int64_t>(uv_now(self.loop_)));
  self.host_.doors().core().set_minutes_left(self.node_, check.minutes_left);
  if (!check.text.empty()) self.host_line(check.text);
  if (check.event == TimeLimit::Event::kTimeUp) {
    self.hang_up("the caller's time is up");
    return;
  }
  uv_timer_start(handle, on_time_check, static_cast<uint64_t>(check.next_check_ms), 0);
}

// --- Ends --------------------------------------------------------------

void NodeSession::shut_down(std::string_view why) {
  if (ending_) return;
  if (!why.empty()) host_line(why);
  hang_up(why.empty() ? "stopped" : why);
}

void NodeSession::caller_gone(std::string_view why) {
  if (!ending_) log("the caller " + std::string(why));
  hang_up(why);
}

void NodeSession::hang_up(std::string_view why) {
  if (ending_) return;
  ending_ = true;
  if (door_slot_ >= 0) log("hanging up (" + std::string(why) + "): sending the door the stop message");
  stop_door();
  connection_->close();
  // Also the deadline for a caller who reads nothing of what is queued.
  uv_timer_start(timer(kGraceTimer), on_grace_over, kStopGraceMs, 0);
  uv_timer_stop(timer(kIdleTimer));
  uv_timer_stop(timer(kTimeTimer));
  uv_timer_stop(timer(kHeldOutputTimer));
  maybe_finish();
}

void NodeSession::stop_door() {
  if (door_slot_ < 0 || stop_sent_) return;
  stop_sent_ = true;
  clear_backlog();
  host_.doors().core().stop_node(node_);
}

void NodeSession::on_grace_over(uv_timer_t* handle) {
  NodeSession& self = *static_cast<NodeSession*>(handle->data);
  if (self.door_slot_ >= 0) {
    self.log("the door did not end after the stop message: killing it");
    self.host_.doors().kill_door(self.door_slot_);
  }
  self.connection_->force_close();
}

void NodeSession::door_ended(int exit_code) {
  if (door_slot_ < 0) return;
  door_slot_ = -1;
  clear_backlog();
  host_.doors().core().clear_node(node_);
  log(exit_code == 0 ? "the door ended" : "the door ended with exit code " + std::to_string(exit_code));
  if (!ending_) {
    if (settings_.own_connection) write_caller("\r\nGoodbye, " + caller_name_ + ". Thanks for calling.\r\n");
    hang_up("the door ended");
    return;
  }
  maybe_finish();
}

void NodeSession::connection_closed() { maybe_finish(); }

void NodeSession::maybe_finish() {
  if (finishing_ || !ending_ || !connection_->closed() || door_slot_ >= 0) return;
  finishing_ = true;
  for (uv_timer_t& each : timers_) {
    uv_close(reinterpret_cast<uv_handle_t*>(&each), [](uv_handle_t* handle) {
      NodeSession& self = *static_cast<NodeSession*>(handle->data);
      if (--self.open_timers_ == 0) self.host_.session_finished(self.node_);
    });
  }
}

}  // namespace host
