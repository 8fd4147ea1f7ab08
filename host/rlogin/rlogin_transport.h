// The CallerTransport of an rlogin caller: a TCP connection that begins with
// the rlogin handshake (host/rlogin/rlogin_handshake.h) and then carries the
// caller's bytes as they are, with the window changes taken out
// (host/rlogin/window_filter.h).
//
//   auto transport = std::make_unique<RloginTransport>(loop, events);
//   transport->open(fd);                // the accepted socket, owned from now on
//   transport->begin();                 // -> events.handshake_read(*transport)
//   ... the owner judges the handshake ...
//   transport->accept();                // "\0", then the window is asked for
//   admitter.admit(std::move(transport), admission);
//
// Until a CallerConnection takes it (set_listener()), the transport tells
// its owner (RloginEvents) that the handshake was read, broke, or that the
// caller went; the owner ends a call it does not admit by handing the
// transport to a farewell (host/caller/farewell.h), whose text, after a
// refused handshake, begins with the byte 1 as rlogin's error replies do.
// Bytes the caller sends before start() wait (at most kMostEarlyBytes, then
// nothing more is read until start()); the terminal type of the handshake
// and the window the client reports come at start(), and each later window
// change at once.
//
// The window is asked for with rlogin's urgent byte 0x80 (TIOCPKT_WINDOW),
// sent out of band once the "\0" that accepts the call has gone out.
#ifndef TALVO_HOST_RLOGIN_RLOGIN_TRANSPORT_H_
#define TALVO_HOST_RLOGIN_RLOGIN_TRANSPORT_H_

#include <uv.h>

#include <optional>
#include <string>
#include <string_view>

#include "host/caller/caller_stream.h"
#include "host/caller/caller_transport.h"
#include "host/rlogin/rlogin_handshake.h"
#include "host/rlogin/window_filter.h"

namespace host {

class RloginTransport;

// What a call that no CallerConnection has taken yet tells its owner.
class RloginEvents {
 public:
  virtual ~RloginEvents() = default;
  virtual void handshake_read(RloginTransport& transport) = 0;
  virtual void handshake_broken(RloginTransport& transport, std::string_view why) = 0;
  virtual void call_gone(RloginTransport& transport, std::string_view why) = 0;
};

class RloginTransport : public CallerTransport, private CallerStreamListener {
 public:
  static constexpr size_t kMostEarlyBytes = 4096;
  static constexpr char kErrorReply = '\x01';

  RloginTransport(uv_loop_t* loop, RloginEvents& events);

  // Takes the connected socket; 0, or a libuv error code (the socket is
  // then still the caller's to close).
  int open(int fd);
  // Reads the handshake.
  void begin();
  const RloginHandshake& handshake() const { return handshake_; }
  // Answers the handshake: the call is taken. Then asks for the window.
  void accept();

  // CallerTransport
  void set_listener(TransportListener& listener) override;
  void start() override;
  void write(std::string_view bytes) override { stream_.write(bytes); }
  size_t queued_output() const override { return stream_.queued_bytes(); }
  void pause_reading() override;
  void resume_reading() override;
  void close() override { stream_.close(); }
  void force_close() override { stream_.force_close(); }
  std::string peer_address() const override { return stream_.peer_address(); }
  std::string peer_name() const override { return "rlogin " + stream_.peer_name(); }

 private:
  // CallerStreamListener
  void stream_data(std::string_view bytes) override;
  void stream_ended(std::string_view why) override;
  void stream_closed() override;
  void stream_drained() override;

  void caller_bytes(std::string_view bytes);
  void ask_for_window();
  void update_reading();

  CallerStream stream_;
  RloginEvents* events_;  // null once a listener has taken the call
  TransportListener* listener_ = nullptr;
  int fd_ = -1;
  RloginHandshake handshake_;
  WindowFilter window_filter_;
  std::optional<RloginWindow> window_;
  std::string early_keys_;
  bool started_ = false;
  bool paused_ = false;     // by the connection
  bool window_asked_ = false;
  bool window_wanted_ = false;  // once the accepting "\0" has gone out
};

}  // namespace host

#endif  // TALVO_HOST_RLOGIN_RLOGIN_TRANSPORT_H_
