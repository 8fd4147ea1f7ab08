// `vindel-host serve`: telnet callers, one node per connection, each with
// the door on its node.
//
//   ServeOptions options;  options.node_count = 4;  options.port = 2323;
//   options.door_command = {"talvo", "/srv/talvo/"};
//   return run_serve(options);          // until SIGTERM or SIGINT
//
// A caller takes the lowest free node; a connection when every node is
// busy is told so in one line and closed. SIGTERM or SIGINT: the listener
// closes, every caller is told the host is going down, every running door
// gets the stop message, and the host waits up to 5 seconds for the doors to
// end, kills what remains, and ends.
//
// The control socket lets the sysop list the nodes, page a caller, end a
// call (the caller is told why, the door gets the stop message) and shut
// the host down after a warning each minute, during which new calls are
// refused with the sysop's message; the host then stops as on SIGTERM.
//
// The sysop's log is standard error, one line per event: the address it
// listens on (with the real port when asked for port 0), who is on which
// node, each node's status texts, refused connections, door ends. Nothing
// of a password is ever logged.
#ifndef TALVO_HOST_SERVE_SERVER_H_
#define TALVO_HOST_SERVE_SERVER_H_

#include <string>
#include <vector>

namespace host {

struct ServeOptions {
  int node_count = 4;
  std::string address = "127.0.0.1";
  int port = 2323;
  std::string user_database = "vindel-users.db";
  bool registration_open = true;
  int idle_seconds = 300;  // 0: no idle limit
  std::vector<std::string> door_command;
  // The control socket (host/control/); empty: the default path, where a
  // failure is logged and the host serves without it.
  std::string control_path;
  int minute_ms = 60000;  // the length of a shutdown countdown's minute
};

// Returns the exit status: 0 after a signal, 1 when it could not start.
int run_serve(const ServeOptions& options);

}  // namespace host

#endif  // TALVO_HOST_SERVE_SERVER_H_
