// `vindel-host play`: one local caller on this terminal, node 0.
//
// Each line of standard input is one input line for the door; end of input
// is a hang-up, queued behind every line read before it, so a script that
// pipes all its lines at once is played in full. A terminal stays in its
// normal (cooked) mode: the terminal driver echoes and handles backspace.
// The door's texts go to standard output through the terminal renderer
// (byte for byte with `raw`); the host's own words go to standard error.
//
// One key: on a terminal, when the door says that its next answer is one
// key, the terminal is put in key mode for that answer and the first key is
// the whole line (host/terminal/line_editor.h), unless `line_mode`. Input that is no
// terminal (a script) keeps its lines.
//
// Time: with `time_limit_minutes` the visit has that long; the warnings at
// 5 and 1 minutes left and the end go to the terminal between the door's
// texts (to the log when standard output is no terminal), and the
// end stops the door.
#ifndef TALVO_HOST_PLAY_PLAY_SESSION_H_
#define TALVO_HOST_PLAY_PLAY_SESSION_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/terminal/terminal_renderer.h"

namespace host {

struct PlayOptions {
  std::string name;
  bool ansi = false;
  uint16_t width = 80;
  bool sysop = false;
  Charset charset = Charset::kUtf8;
  bool raw = false;
  int idle_seconds = 0;  // 0: no idle limit
  bool line_mode = false;  // every answer waits for Enter
  int64_t time_limit_minutes = 0;  // 0: no limit
  int64_t minute_ms = 60000;  // the length of a minute (shorter in tests)
  std::vector<std::string> door_command;
  // Where the programs that doors start are looked up (empty: the default,
  // host/doors/door_host.h).
  std::string doors_dir;
  bool no_sandbox = false;  // doors run unconfined
};

// Runs the visit; returns the door's exit status (or 1 when it could not be
// started).
int run_play(const PlayOptions& options);

}  // namespace host

#endif  // TALVO_HOST_PLAY_PLAY_SESSION_H_
