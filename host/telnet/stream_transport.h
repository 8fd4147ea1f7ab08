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
#ifndef TALVO_HOST_TELNET_STREAM_TRANSPORT_H_
#define TALVO_HOST_TELNET_STREAM_TRANSPORT_H_

#include <uv.h>

#include <memory>
#include <string>
#include <string_view>

#include "host/caller/caller_stream.h"
#include "host/caller/caller_transport.h"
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

  CallerStream& stream() { return stream_; }

  // CallerTransport
  void set_listener(TransportListener& listener) override { listener_ = &listener; }
  void start() override;
  void write(std::string_view bytes) override;
  size_t queued_output() const override { return stream_.queued_bytes(); }
  void pause_reading() override { stream_.pause(); }
  void resume_reading() override { stream_.resume(); }
  void close() override { stream_.close(); }
  void force_close() override { stream_.force_close(); }
  std::string peer_address() const override { return stream_.peer_address(); }
  std::string peer_name() const override { return stream_.peer_name(); }

 private:
  // CallerStreamListener
  void stream_data(std::string_view bytes) override;
  void stream_ended(std::string_view why) override { listener_->transport_ended(why); }
  void stream_closed() override { listener_->transport_closed(); }
  void stream_drained() override { listener_->transport_drained(); }
  // TelnetListener
  void send_to_peer(std::string_view bytes) override { stream_.write(bytes); }
  void caller_data(std::string_view bytes) override { listener_->transport_keys(bytes); }
  void window_size(uint16_t columns, uint16_t rows) override { listener_->transport_window(columns, rows); }
  void terminal_type(std::string_view name) override { listener_->transport_terminal_type(name); }
  void protocol_error(std::string_view what) override;

  Protocol protocol_;
  CallerStream stream_;
  std::unique_ptr<TelnetChannel> telnet_;
  TransportListener* listener_ = nullptr;
};

}  // namespace host

#endif  // TALVO_HOST_TELNET_STREAM_TRANSPORT_H_
