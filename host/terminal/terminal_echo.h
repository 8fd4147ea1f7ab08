// Turns a terminal's echo off for as long as the object lives (the Enter
// still shows as a new line), and back to what it was when it goes.
// Does nothing on a descriptor that is no terminal.
#ifndef TALVO_HOST_TERMINAL_TERMINAL_ECHO_H_
#define TALVO_HOST_TERMINAL_TERMINAL_ECHO_H_

#include <termios.h>

namespace host {

class TerminalEchoOff {
 public:
  // `discard_typed_ahead`: drop what was typed before echo went off (a
  // password prompt of its own wants a fresh line).
  TerminalEchoOff(int fd, bool discard_typed_ahead) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) == 0) {
      termios quiet = saved_;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      quiet.c_lflag |= ECHONL;
      active_ = tcsetattr(fd_, discard_typed_ahead ? TCSAFLUSH : TCSANOW, &quiet) == 0;
    }
  }
  ~TerminalEchoOff() {
    if (active_) tcsetattr(fd_, TCSANOW, &saved_);
  }
  TerminalEchoOff(const TerminalEchoOff&) = delete;
  TerminalEchoOff& operator=(const TerminalEchoOff&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

}  // namespace host

#endif  // TALVO_HOST_TERMINAL_TERMINAL_ECHO_H_
