#include "host/telnet/stream_transport.h"

namespace host {

StreamTransport::StreamTransport(uv_loop_t* loop, Protocol protocol) : protocol_(protocol), stream_(loop, *this) {
  TelnetListener& telnet_listener = *this;
  if (protocol_ != Protocol::kPlain) telnet_ = std::make_unique<TelnetChannel>(telnet_listener);
}

void StreamTransport::start() {
  stream_.start();
  if (protocol_ == Protocol::kTelnet) telnet_->start_negotiation();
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
  if (telnet_) {
    telnet_->receive(bytes);
  } else {
    listener_->transport_keys(bytes);
  }
}

void StreamTransport::protocol_error(std::string_view what) {
  stream_.pause();
  listener_->transport_ended("broke the telnet protocol (" + std::string(what) + ")");
}

}  // namespace host
