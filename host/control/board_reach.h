// How the sysop's commands reach every host of a board of several hosts
// (accounts in PostgreSQL), where this machine's control socket reaches
// only its own: `nodes --all`, `page NODE@HOST`, `kick NODE@HOST`,
// `shutdown --all`. The commands here know only this interface; the
// program that parses them hands them a BoardReachOpener (host/admin/
// board_reach.h, by the board's database).
//
//   std::unique_ptr<BoardReach> board = opener(users, error);   // null: why in error
//   for (const BoardAnswer& each : board->ask("host-b", request_line, error)) ...
#ifndef TALVO_HOST_CONTROL_BOARD_REACH_H_
#define TALVO_HOST_CONTROL_BOARD_REACH_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace host::control {

struct BoardAnswer {
  std::string host;
  std::optional<std::string> answer;  // the host's reply lines; nothing: no answer in time
};

class BoardReach {
 public:
  static constexpr int kAnswerTimeoutMs = 5000;

  virtual ~BoardReach() = default;
  // Sends the request line to `host` ("" for every host alive) and gives
  // each asked host's answer. Empty, with `error` set, when the board
  // cannot be reached or has no such host.
  virtual std::vector<BoardAnswer> ask(const std::string& host, const std::string& request_line,
                                       std::string& error) = 0;
};

using BoardReachOpener = std::function<std::unique_ptr<BoardReach>(const std::string& users, std::string& error)>;

}  // namespace host::control

#endif  // TALVO_HOST_CONTROL_BOARD_REACH_H_
