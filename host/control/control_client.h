// The sysop's side of the control socket: `vindel-host nodes`, `page`,
// `kick`, `shutdown`, `lock`, `unlock` and `time` send one request to a
// running `vindel-host serve` and print its answer (a chat is
// chat_client.h's).
//
//   Request request{.kind = Request::Kind::kKick, .node = 2, .text = "bye"};
//   return run_control_request("kick", request, path, false);
//
// Prints the host's rows (a table, or JSON with `json`) or its message on
// standard output and returns 0; a refused request, a host that is not
// there or that does not answer within kAnswerTimeoutMs: one line on
// standard error, "vindel-host COMMAND: ...", and 1.
#ifndef TALVO_HOST_CONTROL_CONTROL_CLIENT_H_
#define TALVO_HOST_CONTROL_CONTROL_CLIENT_H_

#include <optional>
#include <string>
#include <vector>

#include "host/control/board_reach.h"
#include "host/control/control_protocol.h"

namespace host::control {

constexpr int kAnswerTimeoutMs = 30000;
constexpr size_t kLongestAnswer = 1 << 20;

// A connection to a host's control socket, closed when it goes.
class ControlConnection {
 public:
  explicit ControlConnection(int fd) : fd_(fd) {}
  ~ControlConnection();
  ControlConnection(const ControlConnection&) = delete;
  ControlConnection& operator=(const ControlConnection&) = delete;
  int fd() const { return fd_; }
  // Sends all of `bytes`; false with the reason in `error`.
  bool send(const std::string& bytes, std::string& error);

 private:
  int fd_;
};

int run_control_request(const std::string& command, const Request& request, const std::string& path, bool json);
// The same request to the hosts of a board (`host` "", every one), each
// answer printed as above: the nodes in one listing with a HOST column,
// other messages after "HOST: " when several hosts answer. A host that
// answers no or not at all is a line on standard error, and the status 1.
int run_board_request(const std::string& command, const Request& request, const std::string& host, BoardReach& board,
                      bool json);

// The rows of the host's nodes, for a program that counts them itself
// (`vindel-host board list`); nothing, with the reason in `error`, when the
// host does not answer.
std::optional<std::vector<NodeRow>> fetch_node_rows(const std::string& path, std::string& error);

}  // namespace host::control

#endif  // TALVO_HOST_CONTROL_CONTROL_CLIENT_H_
