// `vindel-host door PATH/DROPFILE -- DOOR ARGS...` (also `door32`): the door
// for one caller of another BBS program, which wrote the drop file
// (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF or CHAIN.TXT: host/dropfile/drop_file.h)
// and hands over the caller's connection.
//
// A socket (DOOR32.SYS comm type 2): the handle on line 2, inherited from
// the BBS; a handle that is not an open socket is an error (exit 1), never
// a fallback to this terminal. The local console and a serial port: the
// caller is on standard input and output (a pseudo-terminal, as Linux BBS
// programs run such doors; a socket there speaks telnet too).
// A socket speaks telnet (the BBS has negotiated the options already, so
// nothing is offered again; a window size the terminal reports still reaches
// the door). A terminal is switched to raw mode and given back in the mode
// it had, also after SIGTERM, SIGINT or SIGHUP.
//
// The caller is put on the drop file's node (or `node`) with its name and
// ANSI choice, the terminal's width (80 on a socket until the terminal says
// otherwise) and sysop rights only when `sysop_level` is set and the
// security level reaches it. The time left that the file gives is the
// call's time limit (host/caller/node_session.h). Texts go out in
// `charset`. One-key answers unless `line_mode`. At the end the connection
// is left open for the BBS, which goes on with its caller.
#ifndef TALVO_HOST_DROPFILE_DOOR32_SESSION_H_
#define TALVO_HOST_DROPFILE_DOOR32_SESSION_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/terminal/terminal_renderer.h"

namespace host {

struct Door32Options {
  std::string drop_file;
  Charset charset = Charset::kCp437;
  std::optional<int> sysop_level;
  std::optional<int> node;  // instead of the drop file's node
  int idle_seconds = 300;  // 0: no idle limit
  bool line_mode = false;  // every answer waits for Enter
  int64_t minute_ms = 60000;  // the length of a minute (shorter in tests)
  std::vector<std::string> door_command;
  // Where the programs that doors start are looked up (empty: the default,
  // host/doors/door_host.h).
  std::string doors_dir;
  bool no_sandbox = false;  // doors run unconfined
};

// Returns the door's exit status, or 1 when the visit could not start.
int run_door32(const Door32Options& options);

}  // namespace host

#endif  // TALVO_HOST_DROPFILE_DOOR32_SESSION_H_
