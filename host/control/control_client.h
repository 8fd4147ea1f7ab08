// The sysop's side of the control socket: `vindel-host nodes`, `page`,
// `kick` and `shutdown` send one request to a running `vindel-host serve`
// and print its answer.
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

#include <string>

#include "host/control/control_protocol.h"

namespace host::control {

constexpr int kAnswerTimeoutMs = 30000;
constexpr size_t kLongestAnswer = 1 << 20;

int run_control_request(const std::string& command, const Request& request, const std::string& path, bool json);

}  // namespace host::control

#endif  // TALVO_HOST_CONTROL_CONTROL_CLIENT_H_
