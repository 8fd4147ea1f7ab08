/*
 * Reads a new password from standard input, prompting on standard error when that is a terminal,
 * and wipes the strings it holds when they differ or are too short.
 */
#include "host/accounts/password_prompt.h"

#include <unistd.h>

#include <iostream>
#include <stdexcept>

#include "host/accounts/account_store.h"
#include "host/terminal/line_editor.h"
#include "host/terminal/terminal_echo.h"

namespace host {
namespace {

std::string read_line(const char* what) {
  std::string line;
  if (!std::getline(std::cin, line)) throw std::runtime_error(std::string("no ") + what + " on standard input");
  // Input with CR LF line ends leaves a '\r' after getline(); kept, it would become part of the
  // password, and "secret" typed at login would not match.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

std::string read_new_password(const std::string& account_name) {
  std::string password;
  if (isatty(0)) {
    // Lives to the end of this block, so it spans both reads.
    TerminalEchoOff quiet(0, true);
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
