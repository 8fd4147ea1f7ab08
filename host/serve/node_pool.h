// The nodes of `serve`: the DoorHost with a door per node, and the caller on
// each node (host/caller/node_session.h). The login pool hands each caller
// who has logged in to seat(), which takes the lowest free node.
//
//   NodePool nodes(loop, settings, listener);
//   NodeSession* session = nodes.seat(std::move(connection), result, peer_name);
//   // null: the caller was told why not and hung up
//   nodes.tell_everyone("Message from the sysop: ...");
//   nodes.shut_down_all("The host is going down. Goodbye.");  // none seated after
//   // -> listener.node_freed() once a node's session has gone
//
// A caller whom no node is free for hears that every node is busy; an
// account already on a node is refused a second login (node_of() tells
// the login dialog so before the password is asked). The doors' events go
// to the session on their node; their status texts and log lines go to the
// sysop's log.
//
// Locks. The sysop may lock a node (lock()): no new call takes it, and the
// caller on it stays. A caller who finds every free node locked hears the
// lock's text (the lowest such node's; kLockedText when the sysop gave
// none) and is let go as when every node is busy.
//
// The sysop numbers nodes from 1 (session_for()); everything else here
// from 0.
#ifndef TALVO_HOST_SERVE_NODE_POOL_H_
#define TALVO_HOST_SERVE_NODE_POOL_H_

#include <uv.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/accounts/account_store.h"
#include "host/caller/caller_connection.h"
#include "host/caller/login_dialog.h"
#include "host/caller/node_session.h"
#include "host/doors/door_host.h"

namespace host {

struct NodePoolSettings {
  int node_count = 4;  // 1 to kMaxNodes
  std::vector<std::string> door_command;
  std::string doors_dir;    // empty: the default (host/doors/door_host.h)
  DoorSandbox sandbox;      // how every door is confined
  SessionSettings session;  // each caller's on a node
  // How many nodes one linked board's callers (NAME@TAG,
  // host/accounts/board_names.h) may take at once; 0: no limit. A caller
  // past it is told so and disconnected.
  int board_nodes = 0;
};

// Whether the board lets a caller onto a node: on a board of several hosts
// the account may be on another host's node already (host/serve/
// board_link.h). When not granted, the caller hears `caller_text` and the
// log says `why`.
struct NodeClaim {
  bool granted = true;
  std::string caller_text;
  std::string why;
};

class NodePoolListener {
 public:
  virtual ~NodePoolListener() = default;
  // `caller` is about to be seated on `node` (from 0).
  virtual NodeClaim claim_node(uint16_t /*node*/, const std::string& /*caller*/) { return {}; }
  // The caller seated on `node` has gone.
  virtual void node_released(uint16_t /*node*/) {}
  // A node's session has ended and gone: the node is free.
  virtual void node_freed() = 0;
};

class NodePool : private DoorHostListener, private SessionHost {
 public:
  NodePool(uv_loop_t* loop, const NodePoolSettings& settings, NodePoolListener& listener);
  ~NodePool() override;
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;

  int node_count() const { return settings_.node_count; }
  HostCore& core() { return doors_.core(); }
  // The node `account` is on, if any.
  std::optional<uint16_t> node_of(const Account& account) const;
  // Puts the caller who has logged in (`peer_name` in the log) on the lowest
  // free node and starts the door there; null when the caller was refused.
  NodeSession* seat(std::unique_ptr<CallerConnection> connection, const LoginResult& result,
                    const std::string& peer_name);

  // The session on `node` (from 0), null when the node is free.
  const NodeSession* session(int node) const { return sessions_[node].get(); }
  // The session on the sysop's node number (from 1), or null and why not.
  NodeSession* session_for(int node, std::string& error);
  // Tells every caller on a node `line` (NodeSession::host_line); how many.
  int tell_everyone(std::string_view line);
  bool empty() const;

  // Locks `node` (again: with the new text); `text` is code page 437, empty
  // for kLockedText.
  void lock(int node, std::string text);
  // False when the node was not locked.
  bool unlock(int node);
  bool locked(int node) const { return locks_[node].has_value(); }
  static constexpr const char* kLockedText = "The board takes no new calls just now. Please call again later.";

  // The host is going down: every caller on a node is told `why` and every
  // door gets the stop message; nobody is seated any more.
  void shut_down_all(std::string_view why);
  void kill_doors() { doors_.kill_all(); }
  void close() { doors_.close(); }

 private:
  // DoorHostListener
  void text(uint16_t node, std::string_view bytes) override;
  void door_ended(uint16_t node, int slot, int exit_code) override;
  void input_taken(uint16_t node) override;
  void status(uint16_t node, std::string_view text) override;
  void secret_line(uint16_t node) override;
  void answer_length(uint16_t node, uint16_t length) override;
  void door_waiting(uint16_t node) override;
  // DoorHostListener and SessionHost
  void log(std::string_view line) override;
  // SessionHost
  DoorHost& doors() override { return doors_; }
  const std::vector<std::string>& door_command() const override { return settings_.door_command; }
  void session_finished(uint16_t node) override;

  uv_loop_t* loop_;
  const NodePoolSettings settings_;
  NodePoolListener& listener_;
  DoorHost doors_;
  std::array<std::unique_ptr<NodeSession>, kMaxNodes> sessions_;
  std::array<std::optional<std::string>, kMaxNodes> locks_;  // each locked node's text
  bool shut_down_ = false;
};

}  // namespace host

#endif  // TALVO_HOST_SERVE_NODE_POOL_H_
