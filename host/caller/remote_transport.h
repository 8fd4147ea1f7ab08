// The CallerTransport (host/caller/caller_transport.h) of a caller whose
// protocol object lives on its own: an SSH connection's session channel
// (host/ssh/), a browser's WebSocket (host/web/). That object, the link,
// ends with its connection; the transport ends with its CallerConnection;
// each tells the other when it goes.
//
//   auto transport = std::make_unique<RemoteTransport>(link, "192.0.2.7", "ssh 192.0.2.7:51000",
//                                                      "xterm", 120, 40);
//   admitter.admit(std::move(transport), admission);
//   // the link then calls transport->keys(), window(), drained(), ended(),
//   // and connection_closed() last.
#ifndef TALVO_HOST_CALLER_REMOTE_TRANSPORT_H_
#define TALVO_HOST_CALLER_REMOTE_TRANSPORT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "host/caller/caller_transport.h"

namespace host {

// What the transport asks of its link.
class RemoteLink {
 public:
  virtual ~RemoteLink() = default;
  virtual void send_to_caller(std::string_view bytes) = 0;
  virtual size_t queued_to_caller() const = 0;
  virtual void pause_reading() = 0;
  virtual void resume_reading() = 0;
  // Sends what is queued, then ends the call; at once.
  virtual void end_call() = 0;
  virtual void drop_call() = 0;
  // The transport is gone: no more calls to it.
  virtual void transport_gone() = 0;
};

class RemoteTransport : public CallerTransport {
 public:
  RemoteTransport(RemoteLink& connection, std::string address, std::string peer, std::string terminal_type,
               uint16_t columns, uint16_t rows);
  ~RemoteTransport() override;
  RemoteTransport(const RemoteTransport&) = delete;
  RemoteTransport& operator=(const RemoteTransport&) = delete;

  // CallerTransport
  void set_listener(TransportListener& listener) override { listener_ = &listener; }
  void start() override;
  void write(std::string_view bytes) override;
  size_t queued_output() const override;
  void pause_reading() override;
  void resume_reading() override;
  void close() override;
  void force_close() override;
  std::string peer_address() const override { return address_; }
  std::string peer_name() const override { return peer_; }

  // From the connection.
  bool started() const { return started_; }
  void keys(std::string_view bytes);
  void window(uint16_t columns, uint16_t rows);
  void drained();
  void ended(std::string_view why);
  // The connection is gone: the last call of it. The transport may be
  // deleted in it (by its CallerConnection).
  void connection_closed();

 private:
  RemoteLink* connection_;
  TransportListener* listener_ = nullptr;
  std::string address_;
  std::string peer_;
  std::string terminal_type_;
  uint16_t columns_;
  uint16_t rows_;
  bool started_ = false;
  bool ended_ = false;
  bool closed_ = false;  // transport_closed() has been said
};

}  // namespace host

#endif  // TALVO_HOST_CALLER_REMOTE_TRANSPORT_H_
