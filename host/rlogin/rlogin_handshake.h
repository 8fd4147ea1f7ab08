// The first bytes of an rlogin client (RFC 1282): an empty string, then the
// client's user name, the server user name and "terminal/speed", each ended
// by a NUL byte:
//
//   \0 ann \0 HUB:1700000000:9f86...\0 ansi-bbs/38400 \0
//
// Pure parsing: feed() takes bytes as they come and says how many of them
// were the handshake's; what follows is the caller's stream.
//
//   RloginHandshake handshake;
//   size_t used = handshake.feed(bytes);
//   if (handshake.done()) { handshake.client_user(); ... bytes.substr(used) ... }
//   if (handshake.broken()) { handshake.problem(); }
//
// A field longer than kLongestField bytes, or a first string that is not
// empty, breaks the handshake; an empty terminal field is taken (no type).
#ifndef TALVO_HOST_RLOGIN_RLOGIN_HANDSHAKE_H_
#define TALVO_HOST_RLOGIN_RLOGIN_HANDSHAKE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace host {

class RloginHandshake {
 public:
  static constexpr size_t kLongestField = 256;

  // How many of `bytes` were the handshake's (all of them while it goes
  // on); once it is done, the rest is the caller's stream.
  size_t feed(std::string_view bytes);
  bool done() const { return field_ == kFields; }
  bool broken() const { return !problem_.empty(); }
  const std::string& problem() const { return problem_; }

  const std::string& client_user() const { return fields_[1]; }
  const std::string& server_user() const { return fields_[2]; }
  // The terminal's type without its speed ("ansi-bbs"), "" when not said.
  std::string terminal_type() const;

 private:
  static constexpr int kFields = 4;
  int field_ = 0;  // the one being read
  std::string fields_[kFields];
  std::string problem_;
};

}  // namespace host

#endif  // TALVO_HOST_RLOGIN_RLOGIN_HANDSHAKE_H_
