/*
 * Takes one connection through two stages: bytes feed the handshake until it is done, and what
 * follows passes the window filter, which parts it into keys and window changes. Until start()
 * these are held in early_keys_ and window_; afterwards they go straight to the listener.
 * update_reading() decides whether the socket is read, so code that changes the state it tests
 * calls it afterwards.
 */
#include "host/rlogin/rlogin_transport.h"

#include <sys/socket.h>

namespace host {
namespace {

constexpr char kAccepted[] = {'\0'};
constexpr char kWindowRequest[] = {'\x80'};  // TIOCPKT_WINDOW

}  // namespace

RloginTransport::RloginTransport(uv_loop_t* loop, RloginEvents& events) : stream_(loop, *this), events_(&events) {}

int RloginTransport::open(int fd) {
  int status = stream_.open_fd(fd);
  // Kept for the out-of-band send in ask_for_window(). It stays -1 when the stream did not take
  // the socket, and no request is sent then.
  if (status == 0) fd_ = fd;
  return status;
}

void RloginTransport::begin() { update_reading(); }

void RloginTransport::accept() {
  stream_.write(std::string_view(kAccepted, sizeof kAccepted));
  window_wanted_ = true;
  // The request bypasses the stream's queue, so while the "\0" is still queued it has to wait for
  // stream_drained(), or it could overtake it.
  if (stream_.queued_bytes() == 0) ask_for_window();
}

void RloginTransport::ask_for_window() {
  if (window_asked_) return;
  // Set even if nothing can be sent below: stream_drained() comes here each time the queue
  // empties, and the request is made at most once.
  window_asked_ = true;
  if (fd_ >= 0 && stream_.open()) ::send(fd_, kWindowRequest, sizeof kWindowRequest, MSG_OOB | MSG_NOSIGNAL);
}

void RloginTransport::set_listener(TransportListener& listener) {
  listener_ = &listener;
  events_ = nullptr;
}

void RloginTransport::start() {
  started_ = true;
  if (listener_ != nullptr) {
    if (std::string type = handshake_.terminal_type(); !type.empty()) listener_->transport_terminal_type(type);
    if (window_) listener_->transport_window(window_->columns, window_->rows);
    if (!early_keys_.empty()) {
      std::string keys;
      // Emptied before the listener runs, so the keys are handed over once and no longer count as
      // early ones.
      keys.swap(early_keys_);
      listener_->transport_keys(keys);
    }
  }
  update_reading();
}

void RloginTransport::pause_reading() {
  paused_ = true;
  update_reading();
}

void RloginTransport::resume_reading() {
  paused_ = false;
  update_reading();
}

void RloginTransport::update_reading() {
  // Before start() a pause has no effect here. The limit is tested after a read has been added, so
  // early_keys_ can pass it: 4000 bytes held and 500 more make 4500, and then reading stops.
  const bool read = !handshake_.broken() && (started_ ? !paused_ : early_keys_.size() < kMostEarlyBytes);
  if (read) {
    stream_.resume();
  } else {
    stream_.pause();
  }
}

void RloginTransport::stream_data(std::string_view bytes) {
  if (!handshake_.done()) {
    // One read may hold the end of the handshake and the caller's first keys; feed() returns how
    // many bytes it used, and the rest goes on to caller_bytes().
    bytes.remove_prefix(handshake_.feed(bytes));
    if (handshake_.broken()) {
      update_reading();
      if (events_ != nullptr) events_->handshake_broken(*this, handshake_.problem());
      return;
    }
    if (!handshake_.done()) return;
    if (events_ != nullptr) events_->handshake_read(*this);
  }
  caller_bytes(bytes);
}

void RloginTransport::caller_bytes(std::string_view bytes) {
  if (bytes.empty()) return;
  std::string keys;
  std::optional<RloginWindow> window;
  window_filter_.feed(bytes, keys, window);
  const bool live = started_ && listener_ != nullptr;
  if (window) {
    // Kept even when nobody can be told yet; a later change replaces it, so start() reports the
    // newest one.
    window_ = window;
    if (live) listener_->transport_window(window->columns, window->rows);
  }
  if (keys.empty()) return;
  if (live) {
    listener_->transport_keys(keys);
    return;
  }
  early_keys_ += keys;
  update_reading();
}

void RloginTransport::stream_ended(std::string_view why) {
  if (listener_ != nullptr) {
    listener_->transport_ended(why);
  } else if (events_ != nullptr) {
    events_->call_gone(*this, why);
  }
}

void RloginTransport::stream_closed() {
  if (listener_ != nullptr) listener_->transport_closed();
}

void RloginTransport::stream_drained() {
  if (window_wanted_ && stream_.queued_bytes() == 0) ask_for_window();
  if (listener_ != nullptr) listener_->transport_drained();
}

}  // namespace host
