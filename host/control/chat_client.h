// `vindel-host chat NODE`: the sysop's terminal joined to a caller's, line
// by line, through the host's control socket (the chat stream of
// control_protocol.h).
//
//   return run_chat(2, path);
//
// Each line the sysop types goes to the caller (cut to kLongestChatLine
// bytes); each line the caller types shows as "NAME: TEXT", its control
// characters as '?'. "/quit" on a line of its own, Ctrl-] (at once, also
// mid-line), Ctrl-C or the end of the input ends the chat; so does the
// host (the caller hung up, ...), which says why. On a terminal the line
// editing stays the terminal's own: only Ctrl-] and Ctrl-C are made to end
// a line at once (and no signal), and the terminal is set back as it was
// at the end.
//
// Exit status 0 once the chat has begun and ended; a refused chat (no
// caller on the node, a chat there already) or a host that is not there:
// one line on standard error, "vindel-host chat: ...", and 1.
#ifndef TALVO_HOST_CONTROL_CHAT_CLIENT_H_
#define TALVO_HOST_CONTROL_CHAT_CLIENT_H_

#include <cstddef>
#include <string>

namespace host::control {

constexpr size_t kLongestChatLine = 512;  // bytes of one line of the sysop's

int run_chat(int node, const std::string& path);

}  // namespace host::control

#endif  // TALVO_HOST_CONTROL_CHAT_CLIENT_H_
