// How `vindel-host nodes` prints the host's rows: a table for the sysop,
// or JSON for scripts.
//
//   std::cout << nodes_table(rows, std::time(nullptr));
//   std::cout << nodes_json(rows);
//
// Table: one line per node under a heading; NODE is the number, with
// "locked" after it for a node that takes no new calls, VIA the way in,
// ADDRESS the caller's address, SINCE the local time of the call (with
// the date when it was not today), IDLE minutes:seconds (hours first past
// an hour), TERMINAL "ANSI|plain CHARSET WIDTH TYPE", PROGRAM the node's
// programs (a door's child after " > "), STATUS the door's last status
// text. A free node says "(free)". Control characters of what doors and
// callers wrote are shown as '?', so that nothing of them can steer the
// sysop's terminal.
//
// On a board of several hosts (`nodes --all`) each row names its host: a
// HOST column first, and "host" first in each JSON object.
//
// JSON: {"nodes":[{"node":1,"state":"door","locked":false,"caller":"Ann",
// "via":"telnet","address":"203.0.113.7","since":"2026-12-24T04:12:03Z",
// "idle_seconds":5,"terminal":{"ansi":true,"charset":"cp437","width":80,
// "type":"xterm"},"programs":["talvo"],"status":"..."},{"node":2,"state":
// "free","locked":true}]} on one line; "state" is "free", "door" or
// "ending" (the door has ended, the call is ending).
#ifndef TALVO_HOST_CONTROL_NODE_LISTING_H_
#define TALVO_HOST_CONTROL_NODE_LISTING_H_

#include <cstdint>
#include <string>
#include <vector>

#include "host/control/control_protocol.h"

namespace host::control {

std::string nodes_table(const std::vector<NodeRow>& rows, int64_t now);
std::string nodes_json(const std::vector<NodeRow>& rows);
// The text with its control characters (below 32, and 127) made '?'.
std::string printable(std::string_view text);

}  // namespace host::control

#endif  // TALVO_HOST_CONTROL_NODE_LISTING_H_
