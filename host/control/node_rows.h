// The rows of `vindel-host nodes`, read from the host's own tables: the
// caller's name and screen width from the user table, the ANSI flag and
// "in use" word from the node table, the node's programs by their names in
// the program table, and the last status text the node's door sent. What
// only the front end knows (when the call came, the last key, the charset,
// the terminal's name) comes with the session.
//
//   SessionFacts facts{.state = "door", .since = ..., ...};
//   NodeRow row = read_node_row(core, node, &facts);   // null: nobody on it
//
// Texts of the tables are code page 437 and come out as UTF-8.
#ifndef TALVO_HOST_CONTROL_NODE_ROWS_H_
#define TALVO_HOST_CONTROL_NODE_ROWS_H_

#include <cstdint>
#include <string>

#include "host/control/control_protocol.h"
#include "host/core/host_core.h"

namespace host::control {

struct SessionFacts {
  bool in_door = false;  // false: the door has ended and the call is ending
  int64_t since = 0;
  int64_t idle_seconds = 0;
  bool utf8 = false;
  std::string terminal_type;
  std::string via;  // "telnet", "ssh" or "web"
};

NodeRow read_node_row(HostCore& core, uint16_t node, const SessionFacts* facts);

}  // namespace host::control

#endif  // TALVO_HOST_CONTROL_NODE_ROWS_H_
