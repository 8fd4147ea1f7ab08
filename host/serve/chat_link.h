// One chat of the sysop with a caller: it joins the sysop's end on the
// control socket (control::ChatSysop, host/control/control_server.h) to the
// caller's node session (SysopChat, host/caller/node_session.h), each way
// in that side's terms: the sysop's lines are UTF-8 and reach the caller in
// code page 437 on one line, the caller's lines reach the sysop as UTF-8.
//
//   auto link = std::make_unique<ChatLink>(session, sysop);
//   if (!session.begin_chat(*link, error)) ...;    // refused: drop the link
//   // the control server now calls link->sysop_line() and sysop_left()
//   if (link->over()) ...;                         // both sides let go: drop it
//
// Either side may end the chat; the link then tells the other once and
// calls neither again. It goes only once over() (SysopActions keeps it).
#ifndef TALVO_HOST_SERVE_CHAT_LINK_H_
#define TALVO_HOST_SERVE_CHAT_LINK_H_

#include <string_view>

#include "host/caller/node_session.h"
#include "host/control/control_server.h"
#include "host/terminal/cp437_input.h"
#include "host/terminal/terminal_renderer.h"

namespace host {

class ChatLink : public control::ChatCaller, public SysopChat {
 public:
  ChatLink(NodeSession& session, control::ChatSysop& sysop) : session_(&session), sysop_(&sysop) {}
  ChatLink(const ChatLink&) = delete;
  ChatLink& operator=(const ChatLink&) = delete;

  bool over() const { return session_ == nullptr && sysop_ == nullptr; }

  // control::ChatCaller
  void sysop_line(std::string_view text) override;
  void sysop_left() override;
  // SysopChat
  void caller_said(std::string_view line) override;
  void chat_over(std::string_view why) override;

 private:
  NodeSession* session_;
  control::ChatSysop* sysop_;
  const Utf8ToCp437 to_cp437_;
  const TerminalRenderer to_utf8_{Charset::kUtf8, false};
};

}  // namespace host

#endif  // TALVO_HOST_SERVE_CHAT_LINK_H_
