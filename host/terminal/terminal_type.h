// What a terminal type name (from telnet TTYPE) says about the caller's
// terminal: whether it takes ANSI colour and whether it wants UTF-8. These
// are only the defaults offered to the caller, who chooses.
//
// BBS terminals ("ansi", "syncterm", "cterm", "pcansi"...) take ANSI and
// code page 437. Unix-style terminal emulators ("xterm*", "screen*",
// "tmux*", "linux", "rxvt*", "putty"...) take ANSI and want UTF-8. No name,
// "dumb", "unknown" or "network" is a plain terminal with code page 437.
// Names are compared case-blind.
//
// A name comes from the caller, so the host keeps only what a terminal
// type can be (RFC 1091: at most 40 characters, no spaces):
//   std::string name = terminal_type_as_kept(what_the_transport_said);
// keeps the bytes up to the first one outside 0x21-0x7E (a space, a
// control character, anything not ASCII), and at most the first
// kLongestTerminalType of them. "xterm-256color" stays itself; "vt100\r..."
// and "vt100 junk" are "vt100"; a name that begins with such a byte is "",
// an unknown terminal. Cutting at the first foreign byte (rather than
// dropping each one) keeps a run of junk from joining two words into a
// name no terminal has.
#ifndef TALVO_HOST_TERMINAL_TERMINAL_TYPE_H_
#define TALVO_HOST_TERMINAL_TERMINAL_TYPE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace host {

struct TerminalTraits {
  bool ansi = false;
  bool utf8 = false;
};

TerminalTraits traits_of_terminal(std::string_view name);

constexpr size_t kLongestTerminalType = 40;  // bytes
std::string terminal_type_as_kept(std::string_view name);

}  // namespace host

#endif  // TALVO_HOST_TERMINAL_TERMINAL_TYPE_H_
