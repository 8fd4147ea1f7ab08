// `vindel-host door32 PATH/door32.sys -- DOOR ARGS...`: the door for one
// caller of another BBS program, which wrote the DOOR32.SYS drop file and
// hands over the caller's connection.
//
// Comm type 2 (telnet): the socket whose handle is on line 2, inherited
// from the BBS; when that handle is no socket (0, -1, or closed, as some BBS
// programs do) the caller is on standard input and output instead. Comm
// type 0 (local): the sysop's own terminal on standard input and output.
// A socket speaks telnet (the BBS has negotiated the options already, so
// nothing is offered again; a window size the terminal reports still reaches
// the door). A terminal is switched to raw mode and given back in the mode
// it had, also after SIGTERM, SIGINT or SIGHUP.
//
// The caller is put on the node of line 11 with the alias (else the real
// name), the ANSI choice of line 10, the terminal's width (80 on a socket
// until the terminal says otherwise) and sysop rights only when
// `sysop_level` is set and the security level reaches it. Texts go out in
// code page 437 unless `utf8`. At the end the connection is left open for
// the BBS, which goes on with its caller.
#ifndef TALVO_HOST_DROPFILE_DOOR32_SESSION_H_
#define TALVO_HOST_DROPFILE_DOOR32_SESSION_H_

#include <optional>
#include <string>
#include <vector>

namespace host {

struct Door32Options {
  std::string drop_file;
  bool utf8 = false;
  std::optional<int> sysop_level;
  int idle_seconds = 300;  // 0: no idle limit
  std::vector<std::string> door_command;
  // Where the programs that doors start are looked up (empty: the default,
  // host/door_host.h).
  std::string doors_dir;
};

// Returns the door's exit status, or 1 when the visit could not start.
int run_door32(const Door32Options& options);

}  // namespace host

#endif  // TALVO_HOST_DROPFILE_DOOR32_SESSION_H_
