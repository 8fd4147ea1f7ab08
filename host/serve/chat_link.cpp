/*
 * Passes lines between two ends, each held by a pointer that is cleared when either side leaves,
 * so later calls find null and do nothing.
 */
#include "host/serve/chat_link.h"

#include <utility>

namespace host {

void ChatLink::sysop_line(std::string_view text) {
  if (session_ == nullptr) return;
  // In the caller's code page 437, on one line.
  std::string line = to_cp437_.convert(text);
  std::erase_if(line, [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; });
  session_->sysop_said(line);
}

void ChatLink::sysop_left() {
  sysop_ = nullptr;
  // Cleared before end_chat(), so a chat_over() arriving from within it finds both ends gone and
  // tells nobody.
  if (NodeSession* session = std::exchange(session_, nullptr); session != nullptr) session->end_chat();
}

void ChatLink::caller_said(std::string_view line) {
  if (sysop_ != nullptr) sysop_->caller_line(to_utf8_.encode(line));
}

void ChatLink::chat_over(std::string_view why) {
  session_ = nullptr;
  if (control::ChatSysop* sysop = std::exchange(sysop_, nullptr); sysop != nullptr) {
    sysop->chat_ended(to_utf8_.encode(why));
  }
}

}  // namespace host
