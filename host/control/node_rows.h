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
//
// Bounds. Doors and callers choose most of a row's texts, so a row holds at
// most: the caller's name and each program's name as long as their table
// fields, kMostProgramsShown programs (the first ones: the door, then its
// children), kLongestStatus characters of the status, kLongestTerminalType
// (host/terminal/terminal_type.h) of the terminal type, which the caller's
// connection has kept as a name already, kLongestVia characters of the
// way in and kLongestAddress of the address. Each character is at most 4 bytes on the socket (UTF-8, or
// an escaped control byte), so a row's line stays under 3 KB and the rows
// of 64 nodes stay far below the client's kLongestAnswer (control_client.h).
#ifndef TALVO_HOST_CONTROL_NODE_ROWS_H_
#define TALVO_HOST_CONTROL_NODE_ROWS_H_

#include <cstddef>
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
  std::string address;  // the caller's, without the port
};

constexpr size_t kMostProgramsShown = 8;
constexpr size_t kLongestStatus = 160;  // characters
constexpr size_t kLongestVia = 8;       // characters
constexpr size_t kLongestAddress = 64;  // characters (an IPv6 address takes at most 45)

NodeRow read_node_row(HostCore& core, uint16_t node, const SessionFacts* facts);

// The row cut to the bounds above (what read_node_row gives).
NodeRow bounded_row(NodeRow row);

}  // namespace host::control

#endif  // TALVO_HOST_CONTROL_NODE_ROWS_H_
