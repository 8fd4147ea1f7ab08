// A caller who is refused: told one thing and disconnected, with nobody
// left to own the connection.
//
//   say_farewell(loop, std::move(connection), "\r\nAll nodes are busy.\r\n");
//
// The text goes out after whatever is queued, the connection closes, and
// everything is freed by itself once every handle has closed; a peer that
// reads nothing is cut off LoginSession::kHangUpGraceMs (5 seconds) on.
// Lines the caller still types meanwhile are wiped and dropped. An empty
// text only closes the connection.
#ifndef TALVO_HOST_CALLER_FAREWELL_H_
#define TALVO_HOST_CALLER_FAREWELL_H_

#include <uv.h>

#include <memory>
#include <string_view>

#include "host/caller/caller_connection.h"

namespace host {

void say_farewell(uv_loop_t* loop, std::unique_ptr<CallerConnection> connection, std::string_view text);

}  // namespace host

#endif  // TALVO_HOST_CALLER_FAREWELL_H_
