// What a terminal type name (from telnet TTYPE) says about the caller's
// terminal: whether it takes ANSI colour and whether it wants UTF-8. These
// are only the defaults offered to the caller, who chooses.
//
// BBS terminals ("ansi", "syncterm", "cterm", "pcansi"...) take ANSI and
// code page 437. Unix-style terminal emulators ("xterm*", "screen*",
// "tmux*", "linux", "rxvt*", "putty"...) take ANSI and want UTF-8. No name,
// "dumb", "unknown" or "network" is a plain terminal with code page 437.
// Names are compared case-blind.
#ifndef TALVO_HOST_TERMINAL_TERMINAL_TYPE_H_
#define TALVO_HOST_TERMINAL_TERMINAL_TYPE_H_

#include <string_view>

namespace host {

struct TerminalTraits {
  bool ansi = false;
  bool utf8 = false;
};

TerminalTraits traits_of_terminal(std::string_view name);

}  // namespace host

#endif  // TALVO_HOST_TERMINAL_TERMINAL_TYPE_H_
