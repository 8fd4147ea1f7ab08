/*
 * Watches an accepted socket until its first bytes settle how the connection begins, then reports
 * one outcome. The poll handle leads to read(), which peeks and passes the bytes to the parser or,
 * for a direct peer, to proxy_header_start(); the deadline timer refuses when nothing is settled
 * in time. These paths end in finish(), which closes the handles, and the last close callback
 * delivers the outcome and deletes the object. Since libuv handles are not thread-safe, start()
 * and cancel() belong on the loop's thread.
 */
#include "host/caller/proxy_header_wait.h"

#include <sodium.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace host {

ProxyHeaderWait* ProxyHeaderWait::start(uv_loop_t* loop, int fd, Peer peer, int timeout_ms,
                                        std::function<void(const Outcome&)> done) {
  auto* wait = new ProxyHeaderWait(loop, fd, peer, std::move(done));
  if (uv_poll_init(loop, &wait->poll_, fd) != 0) {
    // Without a poll handle finish() closes the two timers alone, so `done` still comes from the
    // loop, after this pointer has been returned.
    wait->finish({.kind = Outcome::Kind::kRefused, .header = {}, .reason = "its socket cannot be watched"});
    return wait;
  }
  wait->poll_.data = wait;
  wait->poll_open_ = true;
  ++wait->open_handles_;
  wait->timeout_ms_ = timeout_ms;
  // One-shot and counted from the start: bytes that arrive do not extend it.
  uv_timer_start(&wait->deadline_, on_timer, static_cast<uint64_t>(timeout_ms), 0);
  uv_poll_start(&wait->poll_, UV_READABLE, on_readable);
  return wait;
}

// The timers are set up before the poll handle is tried, because finish() closes both
// unconditionally. They bring open_handles_ to 2, the poll handle to 3.
ProxyHeaderWait::ProxyHeaderWait(uv_loop_t* loop, int fd, Peer peer, std::function<void(const Outcome&)> done)
    : fd_(fd), peer_(peer), done_(std::move(done)) {
  for (uv_timer_t* timer : {&deadline_, &again_}) {
    uv_timer_init(loop, timer);
    timer->data = this;
    ++open_handles_;
  }
}

void ProxyHeaderWait::cancel() {
  // Cleared first, so that a wait already closing its handles, where finish() returns at once,
  // makes no call back either. After the outcome has been delivered the object is gone, and
  // cancel() must not be called.
  done_ = nullptr;
  finish({});
}

void ProxyHeaderWait::on_readable(uv_poll_t* handle, int status, int) {
  ProxyHeaderWait& self = *static_cast<ProxyHeaderWait*>(handle->data);
  if (status < 0) {
    self.finish({.kind = Outcome::Kind::kRefused, .header = {}, .reason = uv_strerror(status)});
    return;
  }
  self.read();
}

void ProxyHeaderWait::on_timer(uv_timer_t* timer) {
  ProxyHeaderWait& self = *static_cast<ProxyHeaderWait*>(timer->data);
  if (timer == &self.again_) {
    uv_poll_start(&self.poll_, UV_READABLE, on_readable);
    return;
  }
  const std::string within = " within " + std::to_string(self.timeout_ms_ / 1000) + " seconds";
  self.finish({.kind = Outcome::Kind::kRefused,
               .header = {},
               .reason = self.peer_ == Peer::kTrustedProxy ? "no PROXY header" + within
                                                           : "too few bytes" + within + " to tell them from a PROXY header"});
}

void ProxyHeaderWait::read() {
  char buffer[ProxyHeaderParser::kLongestV2];
  // A direct peer's first bytes tell at the twelfth (version 2's signature).
  const size_t wanted = peer_ == Peer::kTrustedProxy ? sizeof buffer : 12;
  ssize_t peeked = ::recv(fd_, buffer, wanted, MSG_PEEK | MSG_DONTWAIT);
  if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (peeked < 0) {
    finish({.kind = Outcome::Kind::kRefused, .header = {}, .reason = std::strerror(errno)});
    return;
  }
  if (peeked == 0) {
    // Header bytes taken off earlier leave a bare end of stream behind, so got_bytes_ tells a
    // header cut short from a connection that sent nothing.
    if (!got_bytes_) {
      finish({.kind = Outcome::Kind::kHungUp, .header = {}, .reason = "hung up"});
    } else {
      finish({.kind = Outcome::Kind::kRefused, .header = {}, .reason = "hung up within its PROXY header"});
    }
    return;
  }
  got_bytes_ = true;
  const std::string_view bytes(buffer, static_cast<size_t>(peeked));
  if (peer_ == Peer::kDirect) {
    switch (proxy_header_start(bytes)) {
      case ProxyHeaderStart::kNo:
        finish({.kind = Outcome::Kind::kNone, .header = {}, .reason = ""});
        break;
      case ProxyHeaderStart::kYes:
        finish({.kind = Outcome::Kind::kRefused, .header = {}, .reason = "a PROXY header from no trusted proxy"});
        break;
      case ProxyHeaderStart::kMaybe:
        // Polling pauses meanwhile, as the unread bytes would wake it again at once; on_timer()
        // resumes it.
        uv_poll_stop(&poll_);
        uv_timer_start(&again_, on_timer, kPeekAgainMs, 0);
        break;
    }
    sodium_memzero(buffer, static_cast<size_t>(peeked));
    return;
  }
  // The parser remembers what it was fed and those bytes are taken off below, so the next peek
  // begins with new ones. With a 40-byte header and 7 bytes behind it, 47 are peeked, `consumed`
  // is 40 and the 7 stay queued.
  ProxyHeaderResult result = parser_.feed(bytes);
  sodium_memzero(buffer, static_cast<size_t>(peeked));
  // Only the header's bytes are taken; those behind it are the way in's.
  const size_t header_bytes = result.kind == ProxyHeaderResult::Kind::kDone       ? result.consumed
                              : result.kind == ProxyHeaderResult::Kind::kNeedsMore ? static_cast<size_t>(peeked)
                                                                                   : 0;
  // The bytes were just peeked, so one call can take them; a shorter count would put socket and
  // parser out of step.
  if (header_bytes > 0 && ::recv(fd_, buffer, header_bytes, MSG_DONTWAIT) != static_cast<ssize_t>(header_bytes)) {
    finish({.kind = Outcome::Kind::kRefused, .header = {}, .reason = "its PROXY header could not be read whole"});
    return;
  }
  if (result.kind == ProxyHeaderResult::Kind::kDone) {
    finish({.kind = Outcome::Kind::kHeader, .header = result, .reason = ""});
  } else if (result.kind == ProxyHeaderResult::Kind::kRefused) {
    finish({.kind = Outcome::Kind::kRefused, .header = {}, .reason = result.reason});
  }
}

// The first outcome stands and later calls change nothing. Close callbacks run from the loop, not
// inside uv_close(), so the object is still there when finish() returns to its caller.
void ProxyHeaderWait::finish(Outcome outcome) {
  if (finished_) return;
  finished_ = true;
  outcome_ = std::move(outcome);
  auto closed = [](uv_handle_t* handle) {
    auto* self = static_cast<ProxyHeaderWait*>(handle->data);
    if (--self->open_handles_ > 0) return;
    if (self->done_) self->done_(self->outcome_);
    delete self;
  };
  if (poll_open_) {
    uv_poll_stop(&poll_);
    uv_close(reinterpret_cast<uv_handle_t*>(&poll_), closed);
  }
  uv_close(reinterpret_cast<uv_handle_t*>(&deadline_), closed);
  uv_close(reinterpret_cast<uv_handle_t*>(&again_), closed);
}

}  // namespace host
