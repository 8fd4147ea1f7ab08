// Puts a terminal in key mode for as long as the object lives: each key is
// read as it is typed (no line editing by the terminal, no echo of its
// own; Ctrl-C still signals), and the mode it had comes back when it goes.
// Does nothing on a descriptor that is no terminal.
//
//   std::optional<TerminalKeyMode> keys;
//   keys.emplace(0);        // the next key comes at once
//   keys.reset();           // lines again
#ifndef TALVO_HOST_TERMINAL_TERMINAL_KEY_MODE_H_
#define TALVO_HOST_TERMINAL_TERMINAL_KEY_MODE_H_

#include <termios.h>

namespace host {

class TerminalKeyMode {
 public:
  explicit TerminalKeyMode(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) == 0) {
      termios keys = saved_;
      keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
      keys.c_cc[VMIN] = 1;
      keys.c_cc[VTIME] = 0;
      active_ = tcsetattr(fd_, TCSANOW, &keys) == 0;
    }
  }
  ~TerminalKeyMode() {
    if (active_) tcsetattr(fd_, TCSANOW, &saved_);
  }
  TerminalKeyMode(const TerminalKeyMode&) = delete;
  TerminalKeyMode& operator=(const TerminalKeyMode&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

}  // namespace host

#endif  // TALVO_HOST_TERMINAL_TERMINAL_KEY_MODE_H_
