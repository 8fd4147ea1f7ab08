// The wait, on an accepted socket, for what a peer sends before a way in's
// own protocol when the host takes connections through proxies that speak
// the PROXY protocol (host/caller/proxy_protocol.h); for a way in whose
// library then reads the descriptor itself (SSH: libssh takes it over).
//
//   auto* wait = ProxyHeaderWait::start(loop, fd, ProxyHeaderWait::Peer::kTrustedProxy, 10000,
//                                       [](const ProxyHeaderWait::Outcome& outcome) { ... });
//   wait->cancel();   // no call back after this (the descriptor stays open)
//
// From a trusted proxy (kTrustedProxy) the header is read off the socket
// exactly: the bytes are peeked at, and only the header's are taken, so
// that not a byte of the way in's own protocol is lost. From any other
// peer (kDirect) the first bytes are only peeked at: the way in goes on
// once they cannot begin a header, and a peer whose first bytes do begin
// one is refused. Either wait ends refused after `timeout_ms`, and when
// the peer hangs up or the socket fails.
//
// The outcome comes once, on the loop, after the wait's own handles have
// closed (the descriptor is then the owner's alone again); the wait frees
// itself after it. The descriptor is never closed here.
#ifndef TALVO_HOST_CALLER_PROXY_HEADER_WAIT_H_
#define TALVO_HOST_CALLER_PROXY_HEADER_WAIT_H_

#include <uv.h>

#include <functional>
#include <string>

#include "host/caller/proxy_protocol.h"

namespace host {

// How the wait for a PROXY header ended, on any way in.
struct ProxyHeaderOutcome {
  enum class Kind {
    kHeader,   // the header is read: `header` says whom the proxy relays
    kNone,     // a direct peer's first bytes begin no header
    kRefused,  // `reason` says why, for the log
    kHungUp,   // before a byte came (a proxy's health check, mostly)
  };
  Kind kind = Kind::kRefused;
  ProxyHeaderResult header;
  std::string reason;
};

class ProxyHeaderWait {
 public:
  enum class Peer { kTrustedProxy, kDirect };
  using Outcome = ProxyHeaderOutcome;

  static ProxyHeaderWait* start(uv_loop_t* loop, int fd, Peer peer, int timeout_ms,
                                std::function<void(const Outcome&)> done);
  ProxyHeaderWait(const ProxyHeaderWait&) = delete;
  ProxyHeaderWait& operator=(const ProxyHeaderWait&) = delete;

  void cancel();

 private:
  // While a direct peer's bytes are too few to tell, they are peeked at
  // again this often (they stay unread, so the socket stays readable).
  static constexpr uint64_t kPeekAgainMs = 20;

  ProxyHeaderWait(uv_loop_t* loop, int fd, Peer peer, std::function<void(const Outcome&)> done);
  ~ProxyHeaderWait() = default;

  static void on_readable(uv_poll_t* handle, int status, int events);
  static void on_timer(uv_timer_t* timer);
  void read();
  void finish(Outcome outcome);

  int fd_;
  Peer peer_;
  std::function<void(const Outcome&)> done_;
  ProxyHeaderParser parser_;
  Outcome outcome_;
  uv_poll_t poll_{};
  uv_timer_t deadline_{};
  uv_timer_t again_{};  // a direct peer's next peek
  int open_handles_ = 0;
  bool poll_open_ = false;
  int timeout_ms_ = 0;
  bool finished_ = false;
  bool got_bytes_ = false;
};

}  // namespace host

#endif  // TALVO_HOST_CALLER_PROXY_HEADER_WAIT_H_
