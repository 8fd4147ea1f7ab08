// WebSocket framing (RFC 6455) for the browser terminal's port: the
// handshake's accept key, the frames the host sends (never masked), and a
// reader of the frames a browser sends.
//
//   std::string accept = websocket_accept(key);            // Sec-WebSocket-Accept
//   output += websocket_frame(WebSocketOpcode::kBinary, bytes);
//
//   WebSocketReader reader(16 * 1024);
//   reader.add(received);
//   for (auto event = reader.next(); event.kind != WebSocketReader::Kind::kNone; event = reader.next()) {
//     ...  // a whole message, a ping, a pong, a close, or the end
//   }
//
// The reader fails the connection (kFailed, with the code and reason of the
// close to send before hanging up) on what a client may not send: a frame
// that is not masked, RSV bits (no extension is ever agreed), an unknown
// opcode, a fragmented or long control frame, a continuation of no message
// or a new message amid one, a length of 2^63 or more (1002, protocol
// error); and on a text message that is no UTF-8 (1007). A message longer
// than its limit is kTooLong, known from the frame's header: it is never
// buffered. After kFailed or kTooLong the reader reads nothing more.
#ifndef TALVO_HOST_WEB_WEBSOCKET_FRAMES_H_
#define TALVO_HOST_WEB_WEBSOCKET_FRAMES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

enum class WebSocketOpcode : uint8_t {
  kContinuation = 0,
  kText = 1,
  kBinary = 2,
  kClose = 8,
  kPing = 9,
  kPong = 10,
};

constexpr uint16_t kCloseProtocolError = 1002;
constexpr uint16_t kCloseNotUtf8 = 1007;

// The Sec-WebSocket-Accept of a Sec-WebSocket-Key.
std::string websocket_accept(std::string_view key);

// One final frame, unmasked, as the host sends it.
std::string websocket_frame(WebSocketOpcode opcode, std::string_view payload);

// The payload of a close frame: the code, then the reason.
std::string close_payload(uint16_t code, std::string_view reason = "");

// The payload of the close frame that answers a client's close: its own
// code and reason back, or 1002 for a payload that is no close payload.
std::string close_answer(std::string_view payload);

bool valid_utf8(std::string_view text);

class WebSocketReader {
 public:
  enum class Kind { kNone, kMessage, kPing, kPong, kClose, kFailed, kTooLong };
  struct Event {
    Kind kind = Kind::kNone;
    // A message, ping, pong or close's payload; for kFailed the reason.
    std::string payload;
    uint16_t code = 0;  // kFailed: the close code
  };

  explicit WebSocketReader(size_t longest_message) : longest_(longest_message) {}

  void add(std::string_view bytes);
  // The next event of what was added; kNone until more bytes have come.
  Event next();

 private:
  Event fail(uint16_t code, std::string_view reason);

  size_t longest_;
  std::string buffer_;   // received, not yet read
  std::string message_;  // the fragments of the message coming in
  bool in_message_ = false;
  bool text_ = false;
  bool done_ = false;
};

}  // namespace host

#endif  // TALVO_HOST_WEB_WEBSOCKET_FRAMES_H_
