#include "host/accounts/password_prompt.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <stdexcept>

#include "host/accounts/account_store.h"
#include "host/line_editor.h"

namespace host {
namespace {

// Terminal echo off for as long as it lives.
class EchoOff {
 public:
  EchoOff() {
    if (tcgetattr(0, &saved_) == 0) {
      termios quiet = saved_;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      quiet.c_lflag |= ECHONL;
      active_ = tcsetattr(0, TCSAFLUSH, &quiet) == 0;
    }
  }
  ~EchoOff() {
    if (active_) tcsetattr(0, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

std::string read_line(const char* what) {
  std::string line;
  if (!std::getline(std::cin, line)) throw std::runtime_error(std::string("no ") + what + " on standard input");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

std::string read_new_password(const std::string& account_name) {
  std::string password;
  if (isatty(0)) {
    EchoOff quiet;
    std::cerr << "Password for " << account_name << ": " << std::flush;
    password = read_line("password");
    std::cerr << "Again: " << std::flush;
    std::string again = read_line("password");
    bool same = again == password;
    wipe(again);
    if (!same) {
      wipe(password);
      throw std::runtime_error("the two passwords differ");
    }
  } else {
    password = read_line("password");
  }
  if (password.size() < kShortestPassword) {
    wipe(password);
    throw std::runtime_error("a password needs at least " + std::to_string(kShortestPassword) + " characters");
  }
  return password;
}

}  // namespace host
