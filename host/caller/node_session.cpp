/*
 * Runs one caller's stay in a door, from starting the door to closing the last timer. Typed lines
 * wait in a backlog and go to the door through the host core, while the door's output is rendered
 * for the terminal, held for a moment and flushed. A chat with the sysop diverts the keys and sets
 * the door's output aside until it is over. Each way of ending leads to hang_up(), and the session
 * reports itself finished when the door has ended, the connection has closed and all timers are
 * closed.
 */
#include "host/caller/node_session.h"

#include <algorithm>
#include <ctime>

#include "host/log/log.h"

namespace host {
namespace {

// Indices into timers_, one for each purpose. kTimerCount is also the number of close callbacks
// that maybe_finish() waits for, so a new timer belongs before it.
enum TimerIndex { kIdleTimer = 0, kGraceTimer = 1, kTimeTimer = 2, kHeldOutputTimer = 3, kTimerCount = 4 };
constexpr int kIdleWarningSeconds = 60;

// What of a prompt is shown again on a fresh line: its characters and its
// colours (ESC [ ... m); other control characters and escape sequences,
// which would move the cursor or clear, are left out, and so is a sequence
// the door has not finished.
std::string shown_again(std::string_view prompt) {
  // For example, ESC[1mName ESC[K: keeps the colour sequence ESC[1m and the characters, and drops
  // ESC[K, because a sequence is copied just when its final byte is 'm'.
  std::string out;
  for (size_t i = 0; i < prompt.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(prompt[i]);
    if (byte == 0x1b) {
      if (i + 1 < prompt.size() && prompt[i + 1] == '[') {
        size_t end = i + 2;
        while (end < prompt.size() && !(prompt[end] >= 0x40 && prompt[end] <= 0x7e)) ++end;
        if (end == prompt.size()) break;
        if (prompt[end] == 'm') out.append(prompt.substr(i, end - i + 1));
        // Lands on the final byte, and the loop's own increment then steps past it.
        i = end;
      } else {
        ++i;  // a two-byte sequence
      }
      continue;
    }
    // The byte was read as unsigned, so values from 0x80 up, such as 0xE9, pass as characters.
    if (byte >= 0x20 && byte != 0x7f) out.push_back(prompt[i]);
  }
  return out;
}

std::string minutes_text(int64_t minutes) {
  return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

}  // namespace

NodeSession::NodeSession(uv_loop_t* loop, SessionHost& host, uint16_t node, SessionSettings settings,
                         std::unique_ptr<CallerConnection> connection)
    : loop_(loop), host_(host), node_(node), settings_(settings), connection_(std::move(connection)) {
  ConnectionUser& user = *this;
  connection_->set_user(user);
  // All timers are initialised here, even those that may never start, so that the end can close
  // them without asking which were used.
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
  // The node is configured before its door starts, so the settings are in place when the door
  // first runs. A failed start has to clear them again.
  core.configure_node(node_, on_node);
  std::string error;
  door_slot_ = host_.doors().start_door(node_, host_.door_command(), error);
  // door_slot_ stays negative here, so hang_up() has no door to stop and waits for the connection
  // alone.
  if (door_slot_ < 0) {
    core.clear_node(node_);
    write_log(LogLevel::kError, node_ + 1, error);  // the sysop has a fault to mend
    write_caller("Sorry, the door could not be started. Please tell the sysop.\r\n");
    hang_up("the door could not be started");
    return;
  }
  log(caller_name_ + " is in the door (" + (on_node.ansi ? "ANSI" : "plain") + ", " + charset_name(charset) +
      ", " + std::to_string(on_node.screen_width) + " columns" + (on_node.sysop ? ", sysop" : "") + ")");
  // Comes after the door has its slot, because the time check returns at once without one and
  // would leave its timer unarmed.
  start_time_limit();
}

// --- Caller input ------------------------------------------------------

void NodeSession::caller_typed() {
  if (ending_) return;
  last_key_ms_ = uv_now(loop_);
  // A key withdraws the warning: the next silence gets the full idle time and then a warning of
  // its own.
  idle_warned_ = false;
  restart_idle_timer();
}

void NodeSession::caller_line(std::string line) {
  if (renderer_) renderer_->note_line_entered();
  // The caller's Enter ends the door's unfinished line.
  prompt_.clear();
  prompt_too_long_ = false;
  if (door_slot_ < 0 || stop_sent_ || ending_) {
    wipe(line);
    return;
  }
  backlog_.push_back(utf8_ ? cp437_.convert(line) : std::move(line));
  // Needed in both cases: a conversion leaves the original intact, and a moved-from short string
  // can keep its bytes.
  wipe(line);
  flush_backlog();
}

// Delivers waiting lines in order until the core refuses one, which stays at the front for the
// next flush. Reaching kMostWaitingLines stops the caller's input, and a later flush that brings
// the count below it lets input go on.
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
  // In a chat the caller's lines go to the chat, never to the backlog.
  connection_->hold_input(chat_ == nullptr && backlog_.size() >= kMostWaitingLines);
}

void NodeSession::clear_backlog() {
  for (std::string& line : backlog_) wipe(line);
  backlog_.clear();
  // Input may have been held for a full backlog; without this release it would stay held although
  // nothing waits any more.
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
  if (chat_ != nullptr) {
    // Kept as raw bytes, because finish_chat() passes them through door_text() again and they must
    // be rendered just once.
    chat_held_.append(bytes);
    if (chat_held_.size() > kMostChatHeldOutput) {
      // Nothing is lost at the limit: ending the chat shows all that was held, including the bytes
      // just added.
      end_chat_for("the door had more than " + std::to_string(kMostChatHeldOutput / 1024) + " KiB to show");
    }
    return;
  }
  const std::string rendered = renderer_->render(bytes);
  note_prompt(rendered);
  connection_->hold(rendered);
  if (connection_->held_bytes() >= kHeldOutputLimit) {
    door_waiting();
  } else {
    start_held_output_timer();
  }
}

bool NodeSession::hold_echo_for_answer() {
  if (door_slot_ < 0 || ending_ || stop_sent_) return false;
  // Started even though the door has said nothing yet, so a held echo goes out after kHeldOutputMs
  // if no answer comes.
  start_held_output_timer();
  return true;
}

void NodeSession::start_held_output_timer() {
  // A running timer is left alone, so the delay counts from the first held bytes. Restarting it
  // would let a steady trickle of output put off the flush again and again.
  if (!uv_is_active(reinterpret_cast<uv_handle_t*>(timer(kHeldOutputTimer)))) {
    uv_timer_start(timer(kHeldOutputTimer), on_held_output_due, kHeldOutputMs, 0);
  }
}

void NodeSession::door_waiting() {
  uv_timer_stop(timer(kHeldOutputTimer));
  connection_->flush();
}

void NodeSession::on_held_output_due(uv_timer_t* handle) { static_cast<NodeSession*>(handle->data)->door_waiting(); }

// Keeps what the door has written since its last line end, for showing again after an
// interruption. "Hi\r\nName: " leaves "Name: ", and later text without a line end is added to it.
// A line longer than kLongestPrompt is dropped whole, and nothing is kept until a line end or the
// caller's Enter, so no fragment is shown as the prompt.
void NodeSession::note_prompt(std::string_view rendered) {
  const size_t line_end = rendered.rfind('\n');
  if (line_end != std::string_view::npos) {
    prompt_.assign(rendered.substr(line_end + 1));
    prompt_too_long_ = false;
  } else if (!prompt_too_long_) {
    prompt_.append(rendered);
  }
  if (prompt_.size() > kLongestPrompt) {
    prompt_.clear();
    prompt_too_long_ = true;
  }
}

std::string NodeSession::unfinished_line() const {
  return shown_again(prompt_) + connection_->editor().shown_line();
}

void NodeSession::host_line(std::string_view text) {
  if (ending_) return;
  if (!renderer_) {
    // Before the door the terminal's charset is not known yet: ASCII only,
    // and the door has said nothing to show again.
    std::string line;
    for (char c : text) line.push_back(static_cast<unsigned char>(c) < 128 ? c : '?');
    write_caller("\r\n" + line + "\r\n");
    return;
  }
  if (chat_ != nullptr) {
    chat_line(renderer_->encode(text));
    return;
  }
  // With the prompt "Name: " and "Bo" typed under plain echo, the caller sees "Name: Bo" again
  // below the message and can type on.
  const std::string again = unfinished_line();
  write_caller("\r\n" + renderer_->encode(text) + "\r\n" + again);
  // With nothing shown again, the door's next "\r" pairs with this line end.
  if (again.empty()) renderer_->note_line_entered();
}

void NodeSession::final_line(std::string_view text) {
  if (ending_) return;
  std::string line;
  if (renderer_) {
    line = renderer_->encode(text);
  } else {
    for (char c : text) line.push_back(static_cast<unsigned char>(c) < 128 ? c : '?');
  }
  write_caller("\r\n" + line + "\r\n");
}

// --- Chat --------------------------------------------------------------

bool NodeSession::begin_chat(SysopChat& sysop, std::string& error) {
  // node_ counts from 0 while people see numbers from 1, so node_ 0 is "node 1".
  const std::string node = "node " + std::to_string(node_ + 1);
  if (ending_ || stop_sent_ || door_slot_ < 0 || !renderer_) {
    error = "the call on " + node + " is ending";
    return false;
  }
  if (chat_ != nullptr) {
    error = node + " is in a chat already";
    return false;
  }
  door_waiting();  // what the door has said goes out first
  chat_ = &sysop;
  connection_->divert_keys(true);
  connection_->side_editor().set_utf8(utf8_);
  // A full backlog may have stopped the input, and the caller must be able to type in the chat
  // even while the door is not reading.
  connection_->hold_input(false);
  write_caller("\r\n" + renderer_->encode(kChatBeginsText) + "\r\n");
  log("the sysop has joined the caller for a chat");
  return true;
}

// A line in the chat, below what is there; the line the caller is typing
// comes again below it.
void NodeSession::chat_line(std::string_view encoded) {
  // The leading line break is needed just when typed text stands on the line; otherwise the cursor
  // is already at the start of a fresh one.
  const std::string typed = connection_->side_editor().shown_line();
  write_caller((typed.empty() ? "" : "\r\n") + std::string(encoded) + "\r\n" + typed);
}

void NodeSession::sysop_said(std::string_view line) {
  if (chat_ == nullptr || ending_) return;
  chat_line(renderer_->encode(std::string(kSysopPrefix) + std::string(line)));
}

void NodeSession::caller_side_line(std::string line) {
  if (chat_ == nullptr || ending_) return;
  const std::string said = utf8_ ? cp437_.convert(line) : line;
  chat_->caller_said(said);  // last: the sysop's side may end the chat
}

// Ends the chat without calling chat_over(), unlike end_chat_for(), which tells the sysop's side
// the reason.
void NodeSession::end_chat() {
  if (chat_ == nullptr) return;
  chat_ = nullptr;
  if (!ending_) finish_chat();
}

void NodeSession::end_chat_for(std::string_view why) {
  // chat_ is cleared before anything else runs, so an end_chat() made from within chat_over()
  // finds no chat and returns.
  SysopChat* sysop = std::exchange(chat_, nullptr);
  if (sysop == nullptr) return;
  const std::string reason(why);
  log("the chat ends: " + reason);
  if (!ending_) finish_chat();
  sysop->chat_over(reason);
}

void NodeSession::finish_chat() {
  const bool mid_line = !connection_->side_editor().shown_line().empty();
  connection_->divert_keys(false);
  const std::string again = unfinished_line();
  write_caller(std::string(mid_line ? "\r\n" : "") + renderer_->encode(kChatEndsText) + "\r\n" + again);
  if (again.empty()) renderer_->note_line_entered();
  log("the chat with the sysop is over");
  // Lines typed before the chat may still be waiting. With chat_ now null this also restores the
  // hold on input if the backlog is still full.
  flush_backlog();
  // What the door said meanwhile, as if it came now.
  std::string held;
  // The swap empties chat_held_ before door_text() runs, and since chat_ is null the text is
  // rendered and not set aside again.
  held.swap(chat_held_);
  if (!held.empty()) door_text(held);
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
  // Zero or less turns the idle limit off. The ending_ test keeps a late key from rearming a timer
  // that hang_up() has stopped.
  if (settings_.idle_seconds > 0 && !ending_) {
    uv_timer_start(timer(kIdleTimer), on_idle, static_cast<uint64_t>(settings_.idle_seconds) * 1000, 0);
  }
}

void NodeSession::on_idle(uv_timer_t* handle) {
  NodeSession& self = *static_cast<NodeSession*>(handle->data);
  if (self.ending_) return;
  if (!self.idle_warned_) {
    self.idle_warned_ = true;
    // The grace is never longer than the idle time itself. With 300 idle seconds the warning comes
    // at 300 and the end at 360; with 30 they come at 30 and 60.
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
  // Called directly rather than through the timer, so the door has its minutes at once and the
  // first delay is set by the check itself.
  on_time_check(timer(kTimeTimer));
}

void NodeSession::on_time_check(uv_timer_t* handle) {
  NodeSession& self = *static_cast<NodeSession*>(handle->data);
  if (self.ending_ || self.door_slot_ < 0 || !self.time_limit_) return;
  TimeLimit::Check check = self.time_limit_->check(static_cast<int64_t>(uv_now(self.loop_)));
  // The door's figure is updated before any message, and also when the time is up.
  self.host_.doors().core().set_minutes_left(self.node_, check.minutes_left);
  if (check.event == TimeLimit::Event::kTimeUp) {
    self.final_line(check.text);
    self.hang_up("the caller's time is up");
    return;
  }
  if (!check.text.empty()) self.host_line(check.text);
  // Each check chooses the delay to the next one, so the one-shot timer has to be armed again
  // here.
  uv_timer_start(handle, on_time_check, static_cast<uint64_t>(check.next_check_ms), 0);
}

bool NodeSession::change_time(int64_t minutes, std::string& reply) {
  const std::string node = "node " + std::to_string(node_ + 1);
  if (ending_ || stop_sent_ || door_slot_ < 0) {
    reply = "the call on " + node + " is ending";
    return false;
  }
  const int64_t now = static_cast<int64_t>(uv_now(loop_));
  // Without a limit the count starts from 0, so giving 10 minutes to an unlimited caller sets a
  // limit of 10 minutes, stored below as 600 seconds.
  const int64_t before = time_limit_ ? time_limit_->minutes_left(now) : 0;
  if (!time_limit_ && minutes < 0) {
    reply = "the caller on " + node + " has no time limit to take from";
    return false;
  }
  if (before + minutes > kMostMinutesLeft) {
    reply = "the caller on " + node + " would have more than " + std::to_string(kMostMinutesLeft) + " minutes";
    return false;
  }
  if (time_limit_) {
    time_limit_->add(minutes * settings_.minute_ms, now);
  } else {
    time_limit_.emplace(minutes * 60, now, settings_.minute_ms);
    time_limit_->add(0, now);  // the warnings after the new figure
  }
  const int64_t left = time_limit_->minutes_left(now);
  const int64_t moved = minutes < 0 ? -minutes : minutes;
  log("the sysop " + std::string(minutes > 0 ? "gave " : "took ") + minutes_text(moved) + ": " +
      minutes_text(left) + " left");
  // With no time left nothing is said here, because the check below writes the final line and
  // hangs up.
  if (left > 0) {
    host_line("The sysop has " + std::string(minutes > 0 ? "given you " : "taken ") + minutes_text(moved) +
              (minutes > 0 ? " more" : "") + ": you have " + minutes_text(left) + " left for this call.");
    reply = node + " has " + minutes_text(left) + " left";
  } else {
    reply = "the time on " + node + " is up: the call ends";
  }
  // The door's figure, the next warning and the end follow the new time.
  uv_timer_stop(timer(kTimeTimer));
  // May end the call before it returns, so the reply and the log line are complete by now. The
  // change still counts as done.
  on_time_check(timer(kTimeTimer));
  return true;
}

// --- Ends --------------------------------------------------------------

void NodeSession::shut_down(std::string_view why) {
  if (ending_) return;
  // The text has to go out before hang_up(), since final_line() writes nothing once ending_ is
  // set.
  if (!why.empty()) final_line(why);
  hang_up(why.empty() ? "stopped" : why);
}

void NodeSession::caller_gone(std::string_view why) {
  const std::string gone = "the caller " + std::string(why);
  if (!ending_) log(gone);
  hang_up(gone);
}

void NodeSession::hang_up(std::string_view why) {
  if (ending_) return;
  // Set first, so that calls coming back from the chat, the door or the connection during the
  // steps below cannot start a second end.
  ending_ = true;
  const std::string reason(why);  // `why` may live in what the chat's end frees
  if (chat_ != nullptr) {
    // With ending_ set, end_chat_for() skips finish_chat(), so the keys are given back here and
    // the held output is dropped.
    connection_->divert_keys(false);
    chat_held_.clear();
    end_chat_for(reason);
  }
  why = reason;
  if (door_slot_ >= 0) log("hanging up (" + std::string(why) + "): sending the door the stop message");
  stop_door();
  connection_->close();
  // Also the deadline for a caller who reads nothing of what is queued.
  uv_timer_start(timer(kGraceTimer), on_grace_over, kStopGraceMs, 0);
  uv_timer_stop(timer(kIdleTimer));
  uv_timer_stop(timer(kTimeTimer));
  uv_timer_stop(timer(kHeldOutputTimer));
  // Covers a call with no door whose connection is already closed, where no later event might come
  // to finish it.
  maybe_finish();
}

// Sends the stop message at most once. door_slot_ keeps its value until door_ended(), which is
// what makes the session wait for the door.
void NodeSession::stop_door() {
  if (door_slot_ < 0 || stop_sent_) return;
  stop_sent_ = true;
  clear_backlog();
  host_.doors().core().stop_node(node_);
}

// Forces both sides but does not finish the session itself; that still waits for door_ended() and
// for the connection to be closed.
void NodeSession::on_grace_over(uv_timer_t* handle) {
  NodeSession& self = *static_cast<NodeSession*>(handle->data);
  if (self.door_slot_ >= 0) {
    self.log("the door did not end after the stop message: killing it");
    self.host_.doors().kill_door(self.door_slot_);
  }
  self.connection_->force_close();
}

// Serves two cases. A door that ends by itself starts the hang-up, with no stop message since
// door_slot_ is already negative; one that ends after a hang-up may complete it. A repeated call
// is ignored.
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

// The door and the connection can end in either order, and each event asks again here. finishing_
// prevents closing a timer twice.
void NodeSession::maybe_finish() {
  if (finishing_ || !ending_ || !connection_->closed() || door_slot_ >= 0) return;
  finishing_ = true;
  for (uv_timer_t& each : timers_) {
    uv_close(reinterpret_cast<uv_handle_t*>(&each), [](uv_handle_t* handle) {
      NodeSession& self = *static_cast<NodeSession*>(handle->data);
      // The callbacks count open_timers_ down from 4, and the one that reaches 0 reports the end.
      // The host may free the session in that call, so nothing may touch it afterwards.
      if (--self.open_timers_ == 0) self.host_.session_finished(self.node_);
    });
  }
}

}  // namespace host
