/*
 * Carries bytes between the stream and the listener, through the telnet channel unless the
 * protocol is plain. Arriving bytes enter at stream_data(), where prelude_ sends them to the
 * header parser, to the check of a peer's first bytes, or on to take_data(). Outgoing bytes enter
 * at write() and reach the stream directly or by way of send_to_peer(). While a header is read,
 * its outcome and the stream's end go to the header_read_ callback instead of the listener.
 */
#include "host/telnet/stream_transport.h"

#include <sodium.h>

namespace host {
namespace {

// Leaves nothing of what a caller sent in memory (it may be a password).
void wipe(std::string& bytes) {
  sodium_memzero(bytes.data(), bytes.size());
  bytes.clear();
}

}  // namespace

StreamTransport::StreamTransport(uv_loop_t* loop, Protocol protocol) : protocol_(protocol), stream_(loop, *this) {
  // The base is private, so the conversion has to be made here; make_unique could not do it. A
  // null telnet_ is what marks plain bytes in write() and take_data().
  TelnetListener& telnet_listener = *this;
  if (protocol_ != Protocol::kPlain) telnet_ = std::make_unique<TelnetChannel>(telnet_listener);
}

StreamTransport::~StreamTransport() { wipe(held_); }

void StreamTransport::read_proxy_header(std::function<void(const ProxyHeaderOutcome&)> read) {
  prelude_ = Prelude::kReadingHeader;
  header_read_ = std::move(read);
  stream_.start();
}

void StreamTransport::stop_reading_proxy_header() {
  header_read_ = nullptr;
  stream_.pause();
}

void StreamTransport::relayed_caller(std::string address, std::string name) {
  caller_address_ = std::move(address);
  caller_name_ = std::move(name);
}

bool StreamTransport::keep_peer() {
  // Fills only what is empty, so a relayed caller's address and name are not overwritten by the
  // proxy's.
  if (caller_address_.empty()) caller_address_ = stream_.peer_address();
  if (caller_name_.empty()) caller_name_ = stream_.peer_name();
  return !caller_address_.empty();
}

std::string StreamTransport::peer_address() const {
  return caller_address_.empty() ? stream_.peer_address() : caller_address_;
}

std::string StreamTransport::peer_name() const { return caller_name_.empty() ? stream_.peer_name() : caller_name_; }

void StreamTransport::start() {
  stream_.start();
  if (protocol_ == Protocol::kTelnet) telnet_->start_negotiation();
  // What came behind a PROXY header.
  if (!held_.empty() && prelude_ == Prelude::kNone) {
    std::string bytes = std::move(held_);
    held_.clear();
    take_data(bytes);
    wipe(bytes);
  }
}

void StreamTransport::write(std::string_view bytes) {
  if (bytes.empty()) return;
  if (telnet_) {
    telnet_->send(bytes);
  } else {
    stream_.write(bytes);
  }
}

void StreamTransport::stream_data(std::string_view bytes) {
  switch (prelude_) {
    case Prelude::kReadingHeader:
      take_header_bytes(bytes);
      return;
    case Prelude::kRefusingHeader:
      // The start may be split across reads, so it is judged as a whole: "P" may still begin a
      // header and waits; with "ETE" behind it, "PETE" cannot, and goes on in one piece.
      held_.append(bytes);
      if (first_bytes_pass()) {
        std::string first = std::move(held_);
        held_.clear();
        take_data(first);
        wipe(first);
      }
      return;
    case Prelude::kNone:
      take_data(bytes);
      return;
  }
}

bool StreamTransport::first_bytes_pass() {
  switch (proxy_header_start(held_)) {
    case ProxyHeaderStart::kMaybe:
      return false;
    case ProxyHeaderStart::kNo:
      prelude_ = Prelude::kNone;
      return true;
    case ProxyHeaderStart::kYes:
      break;
  }
  prelude_ = Prelude::kNone;
  wipe(held_);
  stream_.pause();
  listener_->transport_ended("sent a PROXY header, but " + peer_address() + " is no trusted proxy");
  return false;
}

void StreamTransport::take_data(std::string_view bytes) {
  if (telnet_) {
    telnet_->receive(bytes);
  } else {
    listener_->transport_keys(bytes);
  }
}

void StreamTransport::take_header_bytes(std::string_view bytes) {
  header_bytes_came_ = true;
  ProxyHeaderResult result = header_parser_.feed(bytes);
  switch (result.kind) {
    case ProxyHeaderResult::Kind::kNeedsMore:
      return;
    case ProxyHeaderResult::Kind::kDone:
      // Kept before the callback runs, as that may lead to start(), which replays held_. With 50
      // bytes read and 45 consumed, the last 5 are kept.
      held_.assign(bytes.substr(result.consumed));
      header_read({.kind = ProxyHeaderOutcome::Kind::kHeader, .header = std::move(result), .reason = ""});
      return;
    case ProxyHeaderResult::Kind::kRefused:
      header_read({.kind = ProxyHeaderOutcome::Kind::kRefused, .header = {}, .reason = std::move(result.reason)});
      return;
  }
}

void StreamTransport::header_read(ProxyHeaderOutcome outcome) {
  // State and pause are settled before the callback, so that a start() made from it is not undone
  // afterwards.
  prelude_ = Prelude::kNone;
  stream_.pause();
  // Moved to a local because the callback may call stop_reading_proxy_header(), which clears
  // header_read_ and would destroy the function while it runs. No member is touched after the
  // call, since the callback may give the transport away.
  auto read = std::move(header_read_);
  header_read_ = nullptr;
  if (read) read(outcome);
}

void StreamTransport::stream_ended(std::string_view why) {
  if (prelude_ == Prelude::kReadingHeader) {
    if (header_bytes_came_) {
      header_read({.kind = ProxyHeaderOutcome::Kind::kRefused, .header = {}, .reason = "hung up within its PROXY header"});
    } else {
      header_read({.kind = ProxyHeaderOutcome::Kind::kHungUp, .header = {}, .reason = std::string(why)});
    }
    return;
  }
  wipe(held_);
  listener_->transport_ended(why);
}

void StreamTransport::protocol_error(std::string_view what) {
  stream_.pause();
  listener_->transport_ended("broke the telnet protocol (" + std::string(what) + ")");
}

}  // namespace host
