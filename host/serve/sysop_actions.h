// What the sysop does through the control socket (host/control/): list the
// nodes, page a caller, end a call, shut the host down after a warning,
// lock and unlock nodes, give or take a caller's minutes, and chat with a
// caller.
//
//   SysopActions sysop(loop, nodes, minute_ms, host);
//   control::ControlServer control(loop, sysop);
//   sysop.open();                 // the countdown's timer, once the host runs
//   if (sysop.counting_down()) tell(sysop.countdown_text());
//   sysop.cancel_countdown();     // the host stops
//   sysop.close();
//
// Ending a call tells the caller why and gives the door the stop message.
// A shutdown in N minutes warns every caller on a node at once and then
// each minute (`minute_ms`, shorter in tests); while it counts down the
// host refuses new calls with countdown_text(), and a caller who was
// logging in hears it on reaching a node. When it is over the host stops
// as on SIGTERM (StoppableHost::stop). The sysop's texts reach the callers
// in code page 437, on one line.
//
// A lock keeps new calls off a node (host/serve/node_pool.h). A change of
// time and a chat are the caller's node session's (host/caller/
// node_session.h); each chat is a ChatLink (host/serve/chat_link.h), kept
// here until both of its sides have let go.
#ifndef TALVO_HOST_SERVE_SYSOP_ACTIONS_H_
#define TALVO_HOST_SERVE_SYSOP_ACTIONS_H_

#include <uv.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/control/control_server.h"
#include "host/serve/chat_link.h"
#include "host/serve/node_pool.h"

namespace host {

// The host that the sysop may bring down.
class StoppableHost {
 public:
  virtual ~StoppableHost() = default;
  virtual bool stopping() const = 0;
  // As on SIGTERM; `why` is logged.
  virtual void stop(const std::string& why) = 0;
};

class SysopActions : public control::ControlActions {
 public:
  SysopActions(uv_loop_t* loop, NodePool& nodes, int minute_ms, StoppableHost& host);
  ~SysopActions() override;
  SysopActions(const SysopActions&) = delete;
  SysopActions& operator=(const SysopActions&) = delete;

  void open();
  void close();
  bool counting_down() const { return shutdown_minutes_ > 0; }
  // "The board goes down in 3 minutes: <the sysop's message>" (code page 437).
  std::string countdown_text() const;
  void cancel_countdown();

  // ControlActions
  void control_log(std::string_view line) override;
  std::vector<control::NodeRow> list_nodes() override;
  control::Reply page(int node, const std::string& text) override;
  control::Reply kick(int node, const std::string& reason) override;
  control::Reply shutdown(int minutes, const std::string& message) override;
  control::Reply lock(int node, const std::string& text) override;
  control::Reply unlock(int node) override;
  control::Reply change_time(int node, int minutes) override;
  control::ChatStart chat(int node, control::ChatSysop& sysop) override;

 private:
  static void on_countdown(uv_timer_t* timer);
  void warn_callers();
  std::string stop_reason() const;
  // Whether the sysop's node number names a node of this host (else why not).
  bool valid_node(int node, std::string& error) const;

  uv_loop_t* loop_;
  NodePool& nodes_;
  const int minute_ms_;
  StoppableHost& host_;
  uv_timer_t countdown_timer_{};
  bool timer_open_ = false;
  int shutdown_minutes_ = 0;  // > 0: a shutdown is counting down
  std::string shutdown_message_;
  std::vector<std::unique_ptr<ChatLink>> chats_;
};

}  // namespace host

#endif  // TALVO_HOST_SERVE_SYSOP_ACTIONS_H_
