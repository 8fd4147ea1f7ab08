// One host's part in a board of several hosts on one PostgreSQL database
// (serve with `--users postgresql://...`): its presence on the board
// (host/accounts/board_presence.h), refreshed every
// BoardPresence::kRefreshSeconds on the loop, and the sysop's requests
// from other machines (host/accounts/board_requests.h), answered as the
// control socket answers them.
//
//   BoardLink board(loop, uri, "host-a", 64, [&](const std::string& line) {
//     return control.answer(line);
//   });
//   board.start();                        // throws AccountError
//   std::optional<PresentNode> other = board.claim(3, "Ann");
//   board.release(3);
//   board.stop();                         // the host stops: off the board
//
// A database that cannot be reached is logged once when it goes and once
// when it is back; meanwhile claims fail (the caller is asked to call
// again) and the other hosts forget this one after the expiry.
#ifndef TALVO_HOST_SERVE_BOARD_LINK_H_
#define TALVO_HOST_SERVE_BOARD_LINK_H_

#include <uv.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/accounts/board_presence.h"
#include "host/accounts/board_requests.h"

namespace host {

class BoardLink {
 public:
  using Answerer = std::function<std::string(const std::string& request_line)>;

  BoardLink(uv_loop_t* loop, const std::string& uri, const std::string& host_name, int node_count,
            Answerer answerer);
  ~BoardLink();
  BoardLink(const BoardLink&) = delete;
  BoardLink& operator=(const BoardLink&) = delete;

  // Joins the board and starts listening; throws AccountError.
  void start();
  void stop();

  // As BoardPresence::claim; throws AccountError when the database fails.
  std::optional<PresentNode> claim(int node, std::string_view caller);
  // As BoardPresence::where; nothing when the database fails.
  std::optional<PresentNode> where(std::string_view caller);
  void release(int node);

 private:
  static void on_refresh(uv_timer_t* timer);
  static void on_request(uv_poll_t* poll, int status, int events);
  void refresh();
  void take_requests();
  void watch_inbox();
  void unwatch_inbox();
  // Logs `why` when the database has just been lost.
  void lost(const std::string& why);

  uv_loop_t* loop_;
  BoardPresence presence_;
  BoardRequestInbox inbox_;
  Answerer answerer_;
  uv_timer_t* refresh_timer_ = nullptr;
  uv_poll_t* inbox_poll_ = nullptr;
  bool reachable_ = true;
  bool on_board_ = false;
};

}  // namespace host

#endif  // TALVO_HOST_SERVE_BOARD_LINK_H_
