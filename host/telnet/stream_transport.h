// A caller transport over a CallerStream: a TCP connection (telnet, with
// this host's options offered), or a socket, pipe or terminal handed down by
// another program (telnet without negotiation, or plain bytes).
//
//   auto transport = std::make_unique<StreamTransport>(loop, StreamTransport::Protocol::kTelnet);
//   transport->stream().accept_from(server);   // or open_fd(fd) and so on
//   server.admit(std::move(transport));
//
// The telnet protocol's own replies go out on the same queue as the
// caller's data, so they count in queued_output() and are held back with it.
//
// Behind proxies that speak the PROXY protocol (host/caller/
// proxy_protocol.h), before start():
//
//   transport->read_proxy_header([&](const ProxyHeaderOutcome& outcome) { ... });
//   // then, for a header that names a caller:
//   transport->relayed_caller("192.0.2.7", "192.0.2.7:51000");
//
// read_proxy_header() reads a trusted proxy's header while sending nothing;
// the bytes behind it are the caller's, kept until start(), and reading
// pauses at the outcome until then. refuse_proxy_header() is for any other
// peer: the first bytes it sends are held back until they cannot begin a
// header (at most 12 bytes; a telnet client's first bytes are commands,
// which begin none), and a peer whose first bytes do begin one is ended
// ("sent a PROXY header, ...") before they reach the telnet channel.
#ifndef TALVO_HOST_TELNET_STREAM_TRANSPORT_H_
#define TALVO_HOST_TELNET_STREAM_TRANSPORT_H_

#include <uv.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/caller/caller_stream.h"
#include "host/caller/caller_transport.h"
#include "host/caller/proxy_header_wait.h"
#include "host/caller/proxy_protocol.h"
#include "host/telnet/telnet_channel.h"

namespace host {

class StreamTransport : public CallerTransport, private CallerStreamListener, private TelnetListener {
 public:
  enum class Protocol {
    kTelnet,           // offers this host's telnet options at start()
    kTelnetAnswering,  // speaks telnet, offers nothing (the BBS has)
    kPlain,            // bytes as they are
  };
  StreamTransport(uv_loop_t* loop, Protocol protocol);
  ~StreamTransport() override;

  CallerStream& stream() { return stream_; }

  // Before start(): see above. `read` is called once.
  void read_proxy_header(std::function<void(const ProxyHeaderOutcome&)> read);
  // The wait is over before the header came: `read` is not called.
  void stop_reading_proxy_header();
  void refuse_proxy_header() { prelude_ = Prelude::kRefusingHeader; }
  // Reads the peer's address and name once, so that they stay what they
  // were as the call began; false when the peer has gone already.
  bool keep_peer();
  // The caller a trusted proxy relays: what peer_address() and peer_name()
  // say from now on.
  void relayed_caller(std::string address, std::string name);

  // CallerTransport
  void set_listener(TransportListener& listener) override { listener_ = &listener; }
  void start() override;
  void write(std::string_view bytes) override;
  size_t queued_output() const override { return stream_.queued_bytes(); }
  void pause_reading() override { stream_.pause(); }
  void resume_reading() override { stream_.resume(); }
  void close() override { stream_.close(); }
  void force_close() override { stream_.force_close(); }
  std::string peer_address() const override;
  std::string peer_name() const override;

 private:
  enum class Prelude { kNone, kReadingHeader, kRefusingHeader };

  // CallerStreamListener
  void stream_data(std::string_view bytes) override;
  void stream_ended(std::string_view why) override;
  void stream_closed() override { listener_->transport_closed(); }
  void stream_drained() override { listener_->transport_drained(); }
  // TelnetListener
  void send_to_peer(std::string_view bytes) override { stream_.write(bytes); }
  void caller_data(std::string_view bytes) override { listener_->transport_keys(bytes); }
  void window_size(uint16_t columns, uint16_t rows) override { listener_->transport_window(columns, rows); }
  void terminal_type(std::string_view name) override { listener_->transport_terminal_type(name); }
  void protocol_error(std::string_view what) override;

  // The caller's bytes, past any PROXY header.
  void take_data(std::string_view bytes);
  void take_header_bytes(std::string_view bytes);
  void header_read(ProxyHeaderOutcome outcome);
  // Whether the held first bytes of a peer that is no trusted proxy may go
  // on; false while too few, and once the peer is ended.
  bool first_bytes_pass();

  Protocol protocol_;
  Prelude prelude_ = Prelude::kNone;
  ProxyHeaderParser header_parser_;
  std::function<void(const ProxyHeaderOutcome&)> header_read_;
  bool header_bytes_came_ = false;
  std::string held_;  // read, not yet the telnet channel's (wiped when taken)
  std::string caller_address_;  // as relayed_caller() set them
  std::string caller_name_;
  CallerStream stream_;
  std::unique_ptr<TelnetChannel> telnet_;
  TransportListener* listener_ = nullptr;
};

}  // namespace host

#endif  // TALVO_HOST_TELNET_STREAM_TRANSPORT_H_
