// What the control socket of `vindel-host serve` speaks: one request line
// from the client, then reply lines from the host, then the host closes;
// or, after a chat request, lines both ways until either side ends.
//
// A line is fields separated by tabs and ended by a line feed. Inside a
// field a backslash, tab, line feed or carriage return is written \\, \t,
// \n or \r, and every other byte below 32 (and 127) as \xNN, so any text
// fits in one field (encode_line / decode_line).
//
// Requests (the first field names it):
//   nodes                          one "node" reply line per node
//   page     NODE|all  TEXT        a line for that caller's (or every) terminal
//   kick     NODE      REASON      ends that call (REASON may be empty)
//   shutdown MINUTES   MESSAGE     warns every minute, then stops (0: now)
//   lock     NODE|all  TEXT        no new call takes the node(s); TEXT (may
//                                  be empty) for a caller who finds every
//                                  free node locked
//   unlock   NODE|all
//   time     NODE      +M|-M       gives or takes M minutes (1 to 1440)
//   chat     NODE                  joins the sysop to the caller (below)
// Replies: any "node" lines, then one last line "ok" MESSAGE or
// "error" MESSAGE. Nodes are numbered from 1, as the sysop sees them.
//
// A chat. The host answers "error" MESSAGE (and closes), or "ok" MESSAGE
// CALLER (the caller's name) and keeps the connection: from then on each
// line either way is
//   line  TEXT     a line the sysop typed, or one the caller typed
//   end   [WHY]    this side ends the chat; the host closes after it (the
//                  host's end says why: the caller hung up, ...)
// The client's lines are held to kLongestRequest bytes each too; a host
// line the client does not read makes the host end the chat once
// kMostChatQueued bytes wait (control_server.h).
//
// Texts in replies are UTF-8 (the host converts what its doors wrote in
// code page 437). A request line longer than kLongestRequest is refused.
#ifndef TALVO_HOST_CONTROL_CONTROL_PROTOCOL_H_
#define TALVO_HOST_CONTROL_CONTROL_PROTOCOL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host::control {

constexpr size_t kLongestRequest = 4096;  // bytes, the line feed included

std::string encode_line(const std::vector<std::string>& fields);
// The fields of one line (without its line feed); nothing when an escape
// is broken.
std::optional<std::vector<std::string>> decode_line(std::string_view line);

// One node as `vindel-host nodes` shows it.
struct NodeRow {
  int node = 0;                // from 1
  std::string state = "free";  // "free", "door" or "ending" (the door has ended)
  std::string caller;
  int64_t since = 0;           // when the call came (Unix seconds)
  int64_t idle_seconds = 0;    // since the caller's last key
  bool ansi = false;
  std::string charset;         // "cp437" or "utf8"
  int width = 0;
  std::string terminal_type;   // as the terminal named itself ("" unknown)
  std::string via;             // how the caller came in: "telnet", "ssh" or "web"
  std::string address;         // the caller's address, without the port
  bool locked = false;         // no new call takes the node
  std::vector<std::string> programs;  // the node's programs, first program first
  std::string status;          // the door's last status text
  // The host the node is on, in the listing of a board of several hosts
  // (`nodes --all`); not sent in a node line, as each host answers for
  // its own nodes.
  std::string host;
};

std::vector<std::string> row_fields(const NodeRow& row);
// Nothing when the fields are not a node line.
std::optional<NodeRow> row_from_fields(const std::vector<std::string>& fields);

// A request as the host takes it.
struct Request {
  enum class Kind { kNodes, kPage, kKick, kShutdown, kLock, kUnlock, kTime, kChat };
  Kind kind = Kind::kNodes;
  int node = 0;        // from 1; 0 for "all" (page, lock, unlock)
  int minutes = 0;     // shutdown; time: given (> 0) or taken (< 0)
  std::string text;    // page: the line; kick: the reason; shutdown: the message; lock: the text
};

std::vector<std::string> request_fields(const Request& request);
// The request of a line's fields, or the reason it is none in `error`.
std::optional<Request> parse_request(const std::vector<std::string>& fields, std::string& error);

// A node number as the sysop writes it (1 to 64, digits only), or 0.
int parse_node_number(std::string_view text);
// "+M" or "-M" with M from 1 to 1440: the signed minutes; else nothing.
std::optional<int> parse_minutes_change(std::string_view text);

}  // namespace host::control

#endif  // TALVO_HOST_CONTROL_CONTROL_PROTOCOL_H_
