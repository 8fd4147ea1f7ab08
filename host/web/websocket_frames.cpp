/*
 * Turns bytes into WebSocket frames and back, holding no socket of its own. The free functions
 * build the handshake answer and the host's outgoing frames. WebSocketReader collects received
 * bytes through add(), and next() takes whole frames off the front of that buffer, unmasks them
 * and joins fragments into one message. Call next() until it gives kNone, since one add() may
 * complete several events.
 */
#include "host/web/websocket_frames.h"

#include <libwebsockets.h>

namespace host {
namespace {

constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// The cast keeps bytes from 0x80 up positive where char is signed, so that shifts and comparisons
// on them hold.
uint8_t byte_at(std::string_view bytes, size_t at) { return static_cast<uint8_t>(bytes[at]); }

// The codes a client may close with.
bool valid_close_code(uint16_t code) {
  // 1004 to 1006 and 1012 to 2999 are refused, so a close carrying 1005 is answered with 1002.
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) || (code >= 3000 && code <= 4999);
}

}  // namespace

std::string websocket_accept(std::string_view key) {
  std::string keyed = std::string(key) + std::string(kAcceptGuid);
  unsigned char digest[20];
  lws_SHA1(reinterpret_cast<const unsigned char*>(keyed.data()), keyed.size(), digest);
  // 20 digest bytes make 28 base64 characters, which fit here with their NUL.
  char text[32] = "";
  lws_b64_encode_string(reinterpret_cast<const char*>(digest), sizeof digest, text, sizeof text);
  return text;
}

std::string websocket_frame(WebSocketOpcode opcode, std::string_view payload) {
  std::string frame(1, static_cast<char>(0x80 | static_cast<uint8_t>(opcode)));
  uint64_t length = payload.size();
  // The shortest length form that fits is used: 125 is one byte, 300 becomes 126, 0x01, 0x2C, and
  // 65536 takes 127 and eight bytes, high byte first.
  if (length < 126) {
    frame += static_cast<char>(length);
  } else if (length <= 0xFFFF) {
    frame += static_cast<char>(126);
    frame += static_cast<char>(length >> 8);
    frame += static_cast<char>(length & 0xFF);
  } else {
    frame += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((length >> shift) & 0xFF);
  }
  frame += payload;
  return frame;
}

std::string close_payload(uint16_t code, std::string_view reason) {
  std::string payload;
  payload += static_cast<char>(code >> 8);
  payload += static_cast<char>(code & 0xFF);
  payload += reason;
  return payload;
}

std::string close_answer(std::string_view payload) {
  // A close without a code is legal and is answered with an empty payload too.
  if (payload.empty()) return "";
  if (payload.size() == 1) return close_payload(kCloseProtocolError);
  uint16_t code = static_cast<uint16_t>(byte_at(payload, 0) << 8 | byte_at(payload, 1));
  if (!valid_close_code(code) || !valid_utf8(payload.substr(2))) return close_payload(kCloseProtocolError);
  return std::string(payload);
}

bool valid_utf8(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    uint8_t lead = byte_at(text, at);
    if (lead < 0x80) {
      ++at;
      continue;
    }
    size_t length;
    uint32_t code;
    // 0xC0 and 0xC1 could only start overlong forms, so two-byte leads begin at 0xC2.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
    } else {
      return false;
    }
    if (at + length > text.size()) return false;
    for (size_t i = 1; i < length; ++i) {
      uint8_t next = byte_at(text, at + i);
      if ((next & 0xC0) != 0x80) return false;
      // Each following byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
      code = code << 6 | (next & 0x3F);
    }
    // No overlong forms, no surrogates, nothing past U+10FFFF.
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    at += length;
  }
  return true;
}

void WebSocketReader::add(std::string_view bytes) {
  // Once the reader is done, later bytes are dropped, so the buffer cannot grow again.
  if (!done_) buffer_.append(bytes);
}

WebSocketReader::Event WebSocketReader::fail(uint16_t code, std::string_view reason) {
  done_ = true;
  buffer_.clear();
  message_.clear();
  return {Kind::kFailed, std::string(reason), code};
}

WebSocketReader::Event WebSocketReader::next() {
  // A frame is erased only when it is complete. Until then each call parses its header afresh from
  // the start of the buffer.
  while (!done_ && buffer_.size() >= 2) {
    uint8_t first = byte_at(buffer_, 0);
    uint8_t second = byte_at(buffer_, 1);
    bool last = (first & 0x80) != 0;
    auto opcode = static_cast<WebSocketOpcode>(first & 0x0F);
    bool control = (first & 0x08) != 0;
    if ((first & 0x70) != 0) return fail(kCloseProtocolError, "rsv bits");
    switch (opcode) {
      case WebSocketOpcode::kContinuation:
        if (!in_message_) return fail(kCloseProtocolError, "bad continuation");
        break;
      case WebSocketOpcode::kText:
      case WebSocketOpcode::kBinary:
        if (in_message_) return fail(kCloseProtocolError, "bad continuation");
        break;
      case WebSocketOpcode::kClose:
      case WebSocketOpcode::kPing:
      case WebSocketOpcode::kPong:
        break;
      default:
        return fail(kCloseProtocolError, "bad opcode");
    }
    if (control && !last) return fail(kCloseProtocolError, "fragmented control");
    if ((second & 0x80) == 0) return fail(kCloseProtocolError, "unmasked frame");
    uint64_t length = second & 0x7F;
    if (control && length > 125) return fail(kCloseProtocolError, "long control");
    size_t header = 2;
    if (length == 126) {
      // Leaves the while loop with nothing consumed, and the caller gets kNone.
      if (buffer_.size() < 4) break;
      length = static_cast<uint64_t>(byte_at(buffer_, 2)) << 8 | byte_at(buffer_, 3);
      header = 4;
    } else if (length == 127) {
      if (buffer_.size() < 10) break;
      length = 0;
      for (size_t i = 2; i < 10; ++i) length = length << 8 | byte_at(buffer_, i);
      if ((length >> 63) != 0) return fail(kCloseProtocolError, "bad length");
      header = 10;
    }
    // message_ never exceeds longest_, so the subtraction cannot wrap. With a limit of 16384 and
    // 16000 bytes held, a fragment of 384 passes and one of 385 ends the reading. The check also
    // bounds length before it is added to the header size below.
    if (!control && length > longest_ - message_.size()) {
      done_ = true;
      buffer_.clear();
      message_.clear();
      return {Kind::kTooLong, "", 0};
    }
    if (buffer_.size() < header + 4 + length) break;
    // Points into buffer_, so the unmasking must be finished before the erase.
    const char* mask = buffer_.data() + header;
    std::string payload = buffer_.substr(header + 4, length);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    buffer_.erase(0, header + 4 + length);
    // Control frames return before the message state is touched, so a ping between two fragments
    // leaves the message intact.
    if (opcode == WebSocketOpcode::kClose) return {Kind::kClose, std::move(payload), 0};
    if (opcode == WebSocketOpcode::kPing) return {Kind::kPing, std::move(payload), 0};
    if (opcode == WebSocketOpcode::kPong) return {Kind::kPong, std::move(payload), 0};
    // Only the first fragment sets the type; continuations keep it.
    if (opcode != WebSocketOpcode::kContinuation) {
      in_message_ = true;
      text_ = opcode == WebSocketOpcode::kText;
    }
    message_ += payload;
    if (!last) continue;
    in_message_ = false;
    std::string message = std::move(message_);
    message_.clear();
    // Checked on the joined message, because a character may be split between two fragments.
    if (text_ && !valid_utf8(message)) return fail(kCloseNotUtf8, "bad utf8");
    return {Kind::kMessage, std::move(message), 0};
  }
  return {};
}

}  // namespace host
