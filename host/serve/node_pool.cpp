/*
 * Seats callers who have logged in and brings the doors' events to their sessions. seat() checks
 * in turn for a second login, the board's share, a free node and the listener's claim; each
 * refusal gives the connection to say_farewell() and returns null. sessions_, indexed from 0,
 * records which nodes are taken, and events meant for a session are dropped when its slot is
 * empty. session_finished() empties the slot and then tells the listener.
 */
#include "host/serve/node_pool.h"

#include <algorithm>

#include "host/accounts/board_names.h"
#include "host/caller/farewell.h"
#include "host/log/log.h"
#include "host/terminal/terminal_renderer.h"

namespace host {
namespace {

constexpr const char* kAllBusyText = "\r\nAll nodes are busy. Please call again later.\r\n";
constexpr const char* kBoardFullText = "\r\nYour board's callers have all the nodes they may take here. Please call again later.\r\n";
constexpr const char* kGoingDownText = "\r\nThe host is going down. Goodbye.\r\n";

}  // namespace

NodePool::NodePool(uv_loop_t* loop, const NodePoolSettings& settings, NodePoolListener& listener)
    : loop_(loop),
      settings_(settings),
      listener_(listener),
      doors_(loop, CoreOptions{.node_count = settings.node_count}, *this) {
  if (!settings.doors_dir.empty()) doors_.set_doors_directory(settings.doors_dir);
  doors_.set_sandbox(settings.sandbox);
}

NodePool::~NodePool() = default;

std::optional<uint16_t> NodePool::node_of(const Account& account) const {
  const std::string folded = fold_account_name(account.name);
  for (const auto& session : sessions_) {
    // Both names are folded, so two spellings that fold alike count as one account.
    if (session && fold_account_name(session->caller_name()) == folded) return session->node();
  }
  return std::nullopt;
}

NodeSession* NodePool::seat(std::unique_ptr<CallerConnection> connection, const LoginResult& result,
                            const std::string& peer_name) {
  const std::string& name = result.account.name;
  if (std::optional<uint16_t> on = node_of(result.account)) {
    log("call from " + peer_name + ": " + name + " is already on node " + std::to_string(*on + 1) +
        ": a second login refused");
    say_farewell(loop_, std::move(connection), "You are already on node " + std::to_string(*on + 1) + ".\r\n");
    return nullptr;
  }
  // Skipped when there is no limit or the name carries no board. Tags are compared folded; with
  // board_nodes at 2 and two such callers seated, `on` is 2 and the third is refused.
  if (const std::string board = board_of_caller(name); settings_.board_nodes > 0 && !board.empty()) {
    const std::string folded = fold_board_tag(board);
    const auto on = std::count_if(sessions_.begin(), sessions_.end(), [&](const auto& session) {
      return session && fold_board_tag(board_of_caller(session->caller_name())) == folded;
    });
    if (on >= settings_.board_nodes) {
      log("call from " + peer_name + ": " + name + " logged in, but the callers of board " + board + " are on " +
          std::to_string(on) + " nodes already (its most)");
      say_farewell(loop_, std::move(connection), kBoardFullText);
      return nullptr;
    }
  }
  int node = -1;
  int locked_node = -1;  // the lowest free node that is locked
  // The search goes on past locked nodes, as an open one further up is preferred. With node 0
  // locked, 1 taken and 2 open, locked_node becomes 0 and node 2.
  for (int n = 0; n < settings_.node_count && node < 0; ++n) {
    if (sessions_[n]) continue;
    if (!locks_[n]) {
      node = n;
    } else if (locked_node < 0) {
      locked_node = n;
    }
  }
  // A shutdown is left to the next check, so that the caller hears the going-down text and not a
  // lock's.
  if (node < 0 && locked_node >= 0 && !shut_down_) {
    log("call from " + peer_name + ": " + name + " logged in, but every free node is locked");
    const std::string& text = *locks_[locked_node];
    // The lock's text is code page 437 and goes out without a session, so it is encoded here for
    // this caller's charset.
    const TerminalRenderer terminal(result.utf8 ? Charset::kUtf8 : Charset::kCp437, false);
    say_farewell(loop_, std::move(connection), "\r\n" + terminal.encode(text.empty() ? kLockedText : text) + "\r\n");
    return nullptr;
  }
  if (node < 0 || shut_down_) {
    log("call from " + peer_name + ": " + name + " logged in, but every node is busy");
    say_farewell(loop_, std::move(connection), shut_down_ ? kGoingDownText : kAllBusyText);
    return nullptr;
  }
  // Asked last, once the checks on this host have passed, so a caller refused by one of them
  // leaves no claim to give back. A granted claim ends with node_released() in session_finished().
  if (NodeClaim claim = listener_.claim_node(static_cast<uint16_t>(node), name); !claim.granted) {
    log("call from " + peer_name + ": " + name + " " + claim.why);
    say_farewell(loop_, std::move(connection), claim.caller_text);
    return nullptr;
  }
  // Read now because the connection is moved into the session below and `connection` is null from
  // then on.
  uint16_t columns = connection->columns();
  connection->write("You are on node " + std::to_string(node + 1) + ".\r\n");
  // SessionHost is a private base, so the conversion has to happen inside this class;
  // std::make_unique could not make it.
  SessionHost& host = *this;
  sessions_[node] = std::make_unique<NodeSession>(loop_, host, static_cast<uint16_t>(node), settings_.session,
                                                  std::move(connection));
  log("node " + std::to_string(node + 1) + ": " + name + " from " + peer_name);
  // The session is in its slot before its door starts, because text() and the other door events
  // look it up there.
  sessions_[node]->begin_door(NodeSettings{name, result.ansi, columns, result.account.sysop},
                               result.utf8 ? Charset::kUtf8 : Charset::kCp437, true);
  return sessions_[node].get();
}

NodeSession* NodePool::session_for(int node, std::string& error) {
  // Checked before the array is indexed. The sysop's node 1 is sessions_[0], and node_count itself
  // is still valid.
  if (node < 1 || node > settings_.node_count) {
    error = "there is no node " + std::to_string(node) + " (this host has " + std::to_string(settings_.node_count) +
            ")";
    return nullptr;
  }
  // `error` is written just when null is returned; for a seated node it keeps what it held.
  if (!sessions_[node - 1]) error = "node " + std::to_string(node) + " is free";
  return sessions_[node - 1].get();
}

int NodePool::tell_everyone(std::string_view line) {
  int told = 0;
  for (auto& session : sessions_) {
    if (!session) continue;
    session->host_line(line);
    ++told;
  }
  return told;
}

// The optional being set is what locks the node, so an empty text locks too, and seat() then sends
// kLockedText.
void NodePool::lock(int node, std::string text) { locks_[node] = std::move(text); }

bool NodePool::unlock(int node) {
  if (!locks_[node]) return false;
  locks_[node].reset();
  return true;
}

bool NodePool::empty() const {
  // Looks at all kMaxNodes slots; those from node_count up stay null, since seat() searches below
  // it.
  return std::none_of(sessions_.begin(), sessions_.end(), [](const auto& session) { return session != nullptr; });
}

void NodePool::shut_down_all(std::string_view why) {
  // Set before the sessions are told, so a seat() called while they wind down already refuses.
  shut_down_ = true;
  for (auto& session : sessions_) {
    if (session) session->shut_down(why);
  }
}

// --- The doors' events -------------------------------------------------

void NodePool::text(uint16_t node, std::string_view bytes) {
  if (sessions_[node]) sessions_[node]->door_text(bytes);
}
void NodePool::door_ended(uint16_t node, int, int exit_code) {
  if (sessions_[node]) sessions_[node]->door_ended(exit_code);
}
void NodePool::input_taken(uint16_t node) {
  if (sessions_[node]) sessions_[node]->input_taken();
}
void NodePool::status(uint16_t node, std::string_view text) {
  log("node " + std::to_string(node + 1) + " status: " + std::string(text));
}
void NodePool::secret_line(uint16_t node) {
  if (sessions_[node]) sessions_[node]->secret_line();
}
void NodePool::answer_length(uint16_t node, uint16_t length) {
  if (sessions_[node]) sessions_[node]->answer_length(length);
}
void NodePool::door_waiting(uint16_t node) {
  if (sessions_[node]) sessions_[node]->door_waiting();
}

void NodePool::log(std::string_view line) { log_info(line); }

void NodePool::session_finished(uint16_t node) {
  // This deletes the session, so code calling on its behalf must not touch it afterwards. It comes
  // before the listener's calls so that node_freed() sees the slot free, and empty() true if this
  // was the last.
  sessions_[node].reset();
  listener_.node_released(node);
  log("node " + std::to_string(node + 1) + " is free");
  listener_.node_freed();
}

}  // namespace host
