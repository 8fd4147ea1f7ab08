// The telnet protocol of one caller's connection, through libtelnet. It does
// no I/O: the owner feeds it the bytes read from the socket and writes out
// what it hands back.
//
//   TelnetChannel channel(listener);
//   channel.start_negotiation();          // the options a BBS host wants
//   channel.receive(bytes_from_socket);    // -> listener.caller_data(...) etc.
//   channel.send(text_for_the_caller);     // -> listener.send_to_peer(...)
//
// What it negotiates: WILL ECHO and WILL SGA (the host echoes, character at
// a time), DO SGA, DO and WILL BINARY (8-bit bytes pass unchanged), DO NAWS
// (window size, also every later change) and DO TTYPE (the terminal's name,
// asked for once the peer agrees). Commands and subnegotiations split across
// reads are put together; IAC IAC in the data is one FFh byte, and every FFh
// sent is doubled. The data handed on keeps its CR NUL and CR LF pairs: the
// line editor makes one Enter of each.
#ifndef TALVO_HOST_TELNET_TELNET_CHANNEL_H_
#define TALVO_HOST_TELNET_TELNET_CHANNEL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct telnet_t;
union telnet_event_t;

namespace host {

class TelnetListener {
 public:
  virtual ~TelnetListener() = default;
  // Bytes to write to the socket as they are.
  virtual void send_to_peer(std::string_view bytes) = 0;
  // What the caller typed.
  virtual void caller_data(std::string_view bytes) = 0;
  // The caller's window (NAWS); a zero means the terminal did not say.
  virtual void window_size(uint16_t /*columns*/, uint16_t /*rows*/) {}
  virtual void terminal_type(std::string_view /*name*/) {}
  // The peer broke the protocol beyond repair (libtelnet gave up).
  virtual void protocol_error(std::string_view /*what*/) {}
};

class TelnetChannel {
 public:
  explicit TelnetChannel(TelnetListener& listener);
  ~TelnetChannel();
  TelnetChannel(const TelnetChannel&) = delete;
  TelnetChannel& operator=(const TelnetChannel&) = delete;

  void start_negotiation();
  void receive(std::string_view bytes);
  void send(std::string_view bytes);

  // The terminal type the peer named, empty until it has.
  const std::string& terminal_type() const { return terminal_type_; }

 private:
  struct TelnetFree {
    void operator()(telnet_t* telnet) const;
  };
  static void on_event(telnet_t* telnet, ::telnet_event_t* event, void* user_data);
  void handle(::telnet_event_t& event);

  TelnetListener& listener_;
  std::unique_ptr<telnet_t, TelnetFree> telnet_;
  std::string terminal_type_;
  bool asked_type_ = false;
};

}  // namespace host

#endif  // TALVO_HOST_TELNET_TELNET_CHANNEL_H_
