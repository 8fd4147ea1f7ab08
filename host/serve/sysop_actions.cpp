/*
 * Turns the sysop's commands into calls on the node pool, on a caller's session or on the host,
 * and answers each with a reply of success and text. The sysop counts nodes from 1, and for
 * paging, locking and unlocking 0 means all of them, while the pool's own loops here count from 0.
 * Text meant for callers is converted once on entry, and the same converted text then goes to the
 * log. The countdown lives in the remaining minutes, the message and one repeating timer, so
 * open() must run before a timed shutdown is asked for.
 */
#include "host/serve/sysop_actions.h"

#include <algorithm>

#include "host/control/node_rows.h"
#include "host/log/log.h"
#include "host/terminal/cp437_input.h"
#include "host/terminal/terminal_renderer.h"

namespace host {
namespace {

// How a caller came in, from the peer name its transport gave: SSH, web and
// rlogin callers' names begin with their way in, a telnet caller's is the
// address.
std::string way_in(const std::string& peer_name) {
  for (const char* way : {"ssh", "web", "rlogin"}) {
    if (peer_name.starts_with(std::string(way) + " ")) return way;
  }
  return "telnet";
}

// The sysop's text in the callers' code page 437, on one line.
std::string caller_text(const std::string& utf8) {
  // Conversion comes first, so the filter sees single code page 437 bytes. Control bytes are
  // dropped, not replaced by a space: "a\nb" becomes "ab".
  std::string text = Utf8ToCp437().convert(utf8);
  // Without the cast, bytes from 128 up would be negative where char is signed, would count as
  // below 32, and accented letters would vanish.
  std::erase_if(text, [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; });
  return text;
}

std::string minutes_text(int minutes) { return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes"); }

}  // namespace

SysopActions::SysopActions(uv_loop_t* loop, NodePool& nodes, int minute_ms, StoppableHost& host)
    : loop_(loop), nodes_(nodes), minute_ms_(minute_ms), host_(host) {}

SysopActions::~SysopActions() = default;

void SysopActions::open() {
  uv_timer_init(loop_, &countdown_timer_);
  countdown_timer_.data = this;
  timer_open_ = true;
}

// Can be called twice, or without open(). uv_close() finishes on a later turn of the loop, so this
// object must outlive that turn, since the handle is a member.
void SysopActions::close() {
  if (!timer_open_) return;
  timer_open_ = false;
  uv_close(reinterpret_cast<uv_handle_t*>(&countdown_timer_), nullptr);
}

void SysopActions::cancel_countdown() {
  // Zero is what makes counting_down() false; the timer is touched only while open, because libuv
  // must not be handed a handle that was never initialised.
  shutdown_minutes_ = 0;
  if (timer_open_) uv_timer_stop(&countdown_timer_);
}

void SysopActions::control_log(std::string_view line) { log_info(line); }

std::vector<control::NodeRow> SysopActions::list_nodes() {
  std::vector<control::NodeRow> rows;
  for (int node = 0; node < nodes_.node_count(); ++node) {
    const NodeSession* session = nodes_.session(node);
    control::SessionFacts facts;
    if (session != nullptr) {
      facts = {.in_door = session->in_door(),
               .since = session->call_since(),
               .idle_seconds = session->idle_seconds(),
               .utf8 = session->utf8(),
               .terminal_type = session->terminal_name(),
               .via = way_in(session->peer_name()),
               .address = session->address()};
    }
    rows.push_back(
        control::read_node_row(nodes_.core(), static_cast<uint16_t>(node), session != nullptr ? &facts : nullptr));
    // Set apart from the session's facts, since a lock belongs to the node and shows on an empty
    // one too.
    rows.back().locked = nodes_.locked(node);
  }
  return rows;
}

control::Reply SysopActions::page(int node, const std::string& text) {
  const std::string line = "Message from the sysop: " + caller_text(text);
  if (node == 0) {
    const int paged = nodes_.tell_everyone(line);
    if (paged == 0) return {false, "nobody is on"};
    log_info("control: paged every caller (" + std::to_string(paged) + ")");
    return {true, "paged " + std::to_string(paged) + (paged == 1 ? " caller" : " callers")};
  }
  std::string error;
  NodeSession* session = nodes_.session_for(node, error);
  if (session == nullptr) return {false, error};
  session->host_line(line);
  log_info("control: paged node " + std::to_string(node));
  return {true, "paged node " + std::to_string(node)};
}

control::Reply SysopActions::kick(int node, const std::string& reason) {
  std::string error;
  NodeSession* session = nodes_.session_for(node, error);
  if (session == nullptr) return {false, error};
  const std::string why = caller_text(reason);
  log_info("control: ending the call on node " + std::to_string(node) + (why.empty() ? "" : ": " + why));
  session->shut_down(why.empty() ? "The sysop has ended your call." : "The sysop has ended your call: " + why);
  return {true, "ending the call on node " + std::to_string(node)};
}

control::Reply SysopActions::shutdown(int minutes, const std::string& message) {
  if (host_.stopping()) return {false, "the host is stopping already"};
  // Stored before either branch, because stop_reason() and countdown_text() both read it.
  shutdown_message_ = caller_text(message);
  if (minutes == 0) {
    host_.stop(stop_reason());
    return {true, "the host is going down now"};
  }
  // Set before the warning, which quotes it. A second command during a countdown replaces the
  // minutes and the message, and starting the running timer again begins a fresh full minute.
  shutdown_minutes_ = minutes;
  log_info("control: going down in " + minutes_text(minutes) +
           (shutdown_message_.empty() ? "" : ": " + shutdown_message_));
  warn_callers();
  const auto minute = static_cast<uint64_t>(minute_ms_);
  uv_timer_start(&countdown_timer_, on_countdown, minute, minute);
  return {true, "the host goes down in " + minutes_text(minutes)};
}

control::Reply SysopActions::lock(int node, const std::string& text) {
  std::string error;
  if (node != 0 && !valid_node(node, error)) return {false, error};
  const std::string why = caller_text(text);
  for (int each = 0; each < nodes_.node_count(); ++each) {
    // The sysop's node 2 is the pool's index 1.
    if (node == 0 || each == node - 1) nodes_.lock(each, why);
  }
  const std::string which = node == 0 ? "every node" : "node " + std::to_string(node);
  log_info("control: locked " + which + (why.empty() ? "" : ": " + why));
  return {true, "locked " + which + (node == 0 ? " (" + std::to_string(nodes_.node_count()) + ")" : "")};
}

control::Reply SysopActions::unlock(int node) {
  std::string error;
  if (node != 0 && !valid_node(node, error)) return {false, error};
  int unlocked = 0;
  for (int each = 0; each < nodes_.node_count(); ++each) {
    if ((node == 0 || each == node - 1) && nodes_.unlock(each)) ++unlocked;
  }
  // Unlocking one node that had no lock still succeeds, with its own text and no log line; with 0
  // the count is not looked at.
  if (node != 0 && unlocked == 0) return {true, "node " + std::to_string(node) + " was not locked"};
  const std::string which = node == 0 ? "every node" : "node " + std::to_string(node);
  log_info("control: unlocked " + which);
  return {true, "unlocked " + which};
}

control::Reply SysopActions::change_time(int node, int minutes) {
  std::string error;
  NodeSession* session = nodes_.session_for(node, error);
  if (session == nullptr) return {false, error};
  std::string reply;
  const bool changed = session->change_time(minutes, reply);
  // The sign of the minutes picks the wording and is then removed: -5 on node 2 logs "took from
  // node 2 5 minutes".
  if (changed) log_info("control: " + std::string(minutes > 0 ? "gave node " : "took from node ") +
                        std::to_string(node) + " " + minutes_text(minutes > 0 ? minutes : -minutes));
  return {changed, reply};
}

control::ChatStart SysopActions::chat(int node, control::ChatSysop& sysop) {
  // Finished chats are dropped only here, when the next one is asked for, so an ended link may
  // stay in the list until then.
  std::erase_if(chats_, [](const std::unique_ptr<ChatLink>& link) { return link->over(); });
  std::string error;
  NodeSession* session = nodes_.session_for(node, error);
  if (session == nullptr) return {{false, error}, "", nullptr};
  auto link = std::make_unique<ChatLink>(*session, sysop);
  // If the session declines, the link is destroyed on return and never enters the list.
  if (!session->begin_chat(*link, error)) return {{false, error}, "", nullptr};
  log_info("control: chatting with " + session->caller_name() + " on node " + std::to_string(node));
  const TerminalRenderer utf8(Charset::kUtf8, false);
  const std::string name = utf8.encode(session->caller_name());
  // Moving the pointer leaves the link at the same heap address, so the one the session was given
  // stays good. The caller gets a plain pointer, and ownership stays in the list.
  chats_.push_back(std::move(link));
  return {{true, "chatting with " + name + " on node " + std::to_string(node) + "; /quit or Ctrl-] ends the chat"},
          name,
          chats_.back().get()};
}

bool SysopActions::valid_node(int node, std::string& error) const {
  // With 4 nodes, 1 to 4 pass; 0 fails, so callers that take 0 as every node test for it first.
  if (node >= 1 && node <= nodes_.node_count()) return true;
  error = "there is no node " + std::to_string(node) + " (this host has " + std::to_string(nodes_.node_count()) + ")";
  return false;
}

std::string SysopActions::countdown_text() const {
  return "The board goes down in " + minutes_text(shutdown_minutes_) +
         (shutdown_message_.empty() ? "." : ": " + shutdown_message_);
}

std::string SysopActions::stop_reason() const {
  return "shutdown by the sysop" + (shutdown_message_.empty() ? "" : " (" + shutdown_message_ + ")");
}

void SysopActions::warn_callers() { nodes_.tell_everyone(countdown_text()); }

void SysopActions::on_countdown(uv_timer_t* timer) {
  SysopActions& self = *static_cast<SysopActions*>(timer->data);
  // For a shutdown in 3 minutes the callers hear 3 at once, then 2 and 1 on the next two ticks,
  // and the third tick stops the host. The timer repeats until cancel_countdown() or close() ends
  // it.
  if (--self.shutdown_minutes_ > 0) {
    self.warn_callers();
    return;
  }
  self.host_.stop(self.stop_reason());
}

}  // namespace host
