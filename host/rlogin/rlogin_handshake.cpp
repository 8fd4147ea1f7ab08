/*
 * Splits an rlogin client's opening bytes into four NUL-ended strings, keeping its place between
 * calls so that the bytes may arrive in pieces.
 */
#include "host/rlogin/rlogin_handshake.h"

namespace host {

size_t RloginHandshake::feed(std::string_view bytes) {
  size_t used = 0;
  while (used < bytes.size() && !done() && !broken()) {
    char c = bytes[used++];
    if (c == '\0') {
      // The fourth NUL makes field_ 4, which ends the loop before fields_ is indexed past its end.
      ++field_;
      continue;
    }
    if (field_ == 0) {
      problem_ = "the first string is not empty";
    } else if (fields_[field_].size() >= kLongestField) {
      problem_ = "a field is longer than " + std::to_string(kLongestField) + " bytes";
    } else {
      fields_[field_].push_back(c);
    }
  }
  return used;
}

std::string RloginHandshake::terminal_type() const {
  const std::string& terminal = fields_[3];
  return terminal.substr(0, terminal.find('/'));
}

}  // namespace host
