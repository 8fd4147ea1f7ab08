// The way one caller's bytes come and go: telnet over TCP, a plain stream
// handed down by a BBS, an SSH channel, a browser's WebSocket. A transport
// only moves bytes and says what the terminal reported (its window and
// type); everything else (echo, lines, the login, the node) is the same for
// every transport and lives in CallerConnection and above.
//
//   class MyTransport : public CallerTransport { ... };
//   server.admit(std::make_unique<MyTransport>(...));   // into the login pool
//
// Rules a transport keeps:
// - write() takes the caller's data bytes as they are (a telnet transport
//   escapes them itself) and queues them in order; queued_output() is how
//   many bytes are still waiting in this process for the peer to take.
// - After pause_reading() no transport_keys() come until resume_reading().
// - transport_drained() whenever queued output has gone down (a write was
//   taken by the peer), so that a paused reader can go on.
// - transport_ended() once, when the peer hung up or the connection broke.
// - close() sends what is queued, then lets go; force_close() drops it.
//   Either ends with one transport_closed(), after which the object may go.
#ifndef TALVO_HOST_CALLER_CALLER_TRANSPORT_H_
#define TALVO_HOST_CALLER_CALLER_TRANSPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace host {

class TransportListener {
 public:
  virtual ~TransportListener() = default;
  // What the caller typed (data bytes, protocol removed).
  virtual void transport_keys(std::string_view bytes) = 0;
  // The caller's window; 0 where the terminal did not say.
  virtual void transport_window(uint16_t columns, uint16_t rows) = 0;
  virtual void transport_terminal_type(std::string_view name) = 0;
  virtual void transport_drained() = 0;
  virtual void transport_ended(std::string_view why) = 0;
  virtual void transport_closed() = 0;
};

class CallerTransport {
 public:
  virtual ~CallerTransport() = default;
  virtual void set_listener(TransportListener& listener) = 0;
  // Begins reading (and whatever the protocol says first).
  virtual void start() = 0;
  virtual void write(std::string_view bytes) = 0;
  virtual size_t queued_output() const = 0;
  virtual void pause_reading() = 0;
  virtual void resume_reading() = 0;
  virtual void close() = 0;
  virtual void force_close() = 0;
  // The peer's address without a port ("" for a local terminal or pipe):
  // what the limits per address count.
  virtual std::string peer_address() const = 0;
  // The peer for the log, e.g. "203.0.113.7:50312" or "ssh 203.0.113.7:50312".
  virtual std::string peer_name() const = 0;
};

}  // namespace host

#endif  // TALVO_HOST_CALLER_CALLER_TRANSPORT_H_
