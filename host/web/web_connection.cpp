/*
 * Turns the raw bytes of one socket into HTTP answers and, after an upgrade, into WebSocket
 * messages for a WebCaller. The state starts at kHttp and never returns to it; received() picks
 * the reader by it. Answers and frames gather in out_, which writable() sends in pieces. An unsent
 * answer holds back the next request, so writable() goes on with read_requests() once out_ is
 * empty. A result of -1 travels up to the lws callback, which has the socket closed.
 */
#include "host/web/web_connection.h"

#include <libwebsockets.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "host/caller/peer_name.h"
#include "host/web/forwarded_for.h"
#include "host/web/http_response.h"
#include "host/web/web_authority.h"
#include "host/web/web_caller.h"
#include "host/web/web_server.h"

namespace host {
namespace {

constexpr std::string_view kProtocol = "talvo";

const char* mime_type(const std::string& path) {
  if (path.ends_with(".html")) return "text/html; charset=utf-8";
  if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (path.ends_with(".css")) return "text/css; charset=utf-8";
  if (path.ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

// The value of one hex digit, 11 for 'b' or 'B', and -1 for any other character. The cast is
// needed because tolower() is undefined for a negative char.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The page's path a request names ("/" is "/index.html"), without its query,
// with %XX decoded and its "." and ".." segments and empty ones resolved;
// "" for a path that cannot be one of the page's.
std::string page_path(std::string_view target) {
  target = target.substr(0, target.find_first_of("?#"));
  std::string decoded;
  for (size_t i = 0; i < target.size(); ++i) {
    if (target[i] != '%') {
      decoded += target[i];
      continue;
    }
    // Both digits must lie within the target, so a path ending in "%4" is refused. The low digit
    // is read only when the high one was good.
    int high = i + 2 < target.size() ? hex_value(target[i + 1]) : -1;
    int low = high >= 0 ? hex_value(target[i + 2]) : -1;
    if (low < 0 || (high == 0 && low == 0)) return "";
    decoded += static_cast<char>(high << 4 | low);
    i += 2;
  }
  // Splitting follows decoding, so encoded dots and slashes count like plain ones:
  // "/a/%2e%2e/talvo.js" becomes "/a/../talvo.js" and then "/talvo.js". A ".." with nothing before
  // it is dropped. The segments are views into `decoded`, which must stay unchanged while they are
  // used.
  std::vector<std::string_view> segments;
  std::string_view rest = decoded;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
  }
  if (segments.empty()) return "/index.html";
  std::string path;
  for (std::string_view segment : segments) path += "/" + std::string(segment);
  return path;
}

// Bodies are not read here. answer() closes the connection after such a request, since the body's
// bytes would otherwise be taken for the next request's head.
bool has_body(const HttpRequest& request) {
  if (!request.values("transfer-encoding").empty()) return true;
  for (std::string_view length : request.values("content-length")) {
    if (length != "0") return true;
  }
  return false;
}

// The header `name` a peer sent, for the log: quoted, and cut short.
std::string shown(std::string_view name, const std::vector<std::string_view>& values) {
  constexpr size_t kShown = 120;
  if (values.empty()) return "no " + std::string(name);
  std::string_view value = values.front();
  std::string text = std::string(name) + " \"" + std::string(value.substr(0, kShown)) +
                     (value.size() > kShown ? "...\"" : "\"");
  // The full size is given only for a value that was cut: one of 200 bytes shows its first 120,
  // then "..." and "(200 bytes)".
  if (value.size() > kShown) text += " (" + std::to_string(value.size()) + " bytes)";
  if (values.size() > 1) text += " and " + std::to_string(values.size() - 1) + " more";
  return text;
}

}  // namespace

WebConnection::WebConnection(WebServer& server, lws* wsi)
    : server_(server), wsi_(wsi), frames_(WebServer::kLongestMessage) {
  int fd = lws_get_socket_fd(wsi);
  socket_peer_ = peer_name_of_socket(fd);
  socket_address_ = peer_address_of_socket(fd);
  peer_ = socket_peer_;
  address_ = socket_address_;
  local_host_ = local_host_of_socket(fd);
  // Bytes that arrive do not renew this, so a first head that trickles in must still be complete
  // within the 30 seconds.
  lws_set_timeout(wsi_, PENDING_TIMEOUT_HTTP_KEEPALIVE_IDLE, kRequestSeconds);
}

WebConnection::~WebConnection() {
  if (caller_ != nullptr) caller_->socket_closed();
}

int WebConnection::received(std::string_view bytes) {
  switch (state_) {
    case State::kHttp:
      in_.append(bytes);
      return read_requests();
    case State::kWebSocket:
      frames_.add(bytes);
      return read_frames();
    case State::kHangingUp:
      // Input behind the last answer is dropped; 0 keeps the socket open until that answer is out.
      return 0;
  }
  return -1;
}

int WebConnection::read_requests() {
  // One answer at a time: the next request waits until this one is sent.
  while (state_ == State::kHttp && out_.empty()) {
    HttpRequest request;
    size_t length = 0;
    switch (read_request_head(in_, HttpRequest::kLongestHead, request, length)) {
      case HeadResult::kIncomplete:
        return 0;
      case HeadResult::kTooLong:
        hang_up_after(plain_response(1, 431, "Request header fields too large\n", true));
        return 0;
      case HeadResult::kMalformed:
        hang_up_after(plain_response(1, 400, "Bad request\n", true));
        return 0;
      case HeadResult::kRead:
        break;
    }
    // Removed before answer(), so that on an upgrade in_ holds just the bytes behind the
    // handshake, which upgrade() gives to the frame reader.
    in_.erase(0, length);
    // Must come before answer(): hang_up_after() sets a timeout there that this would cancel.
    lws_set_timeout(wsi_, NO_PENDING_TIMEOUT, 0);
    if (!take_caller(request)) return -1;
    answer(request);
    if (state_ == State::kWebSocket) return read_frames();  // sent right behind the handshake
    server_.request_read(wsi_);  // no login on this connection: its place goes back
  }
  // A peer that sends request after request without reading the answers.
  if (state_ == State::kHttp && in_.size() > 4 * HttpRequest::kLongestHead) return -1;
  return 0;
}

// Runs for each request, because one proxy connection can carry requests of different callers. A
// peer that is no trusted proxy leaves at the first test, with its X-Forwarded-For unread.
bool WebConnection::take_caller(const HttpRequest& request) {
  const TrustedProxies& trusted = server_.trusted_proxies();
  if (!trusted.trusts(socket_address_)) return true;
  ForwardedCaller caller = caller_behind_proxies(socket_address_, request.values("x-forwarded-for"), trusted);
  if (!caller.problem.empty()) server_.admitter().log("web: " + caller.problem);
  address_ = caller.address;
  // The name with the port is kept when the caller turns out to be the socket's own peer.
  peer_ = caller.address == socket_address_ ? socket_peer_ : caller.address;
  return server_.relayed(wsi_, address_, peer_);
}

bool WebConnection::names_this_host(const HttpRequest& request) {
  const WebAuthority& authority = server_.authority();
  std::vector<std::string_view> hosts = request.values("host");
  std::vector<std::string_view> origins = request.values("origin");
  // Exactly one Host is required, so a request with none is refused as well, whatever its HTTP
  // version. The size test also guards front().
  if (hosts.size() != 1 || !authority.host_allowed(hosts.front(), local_host_)) {
    server_.admitter().log("web: refused a request from " + peer_ + " for another host (" + shown("Host", hosts) + ")");
  } else if (!origins.empty() && (origins.size() != 1 || !authority.origin_allowed(origins.front(), local_host_))) {
    const char* why = origins.size() > 1                                    ? "with more than one Origin"
                      : origins.front().size() > WebAuthority::kLongestHeader ? "with an Origin too long to read"
                                                                              : "opened by the page of another site";
    server_.admitter().log("web: refused a request from " + peer_ + " " + why + " (" + shown("Origin", origins) + ")");
  } else {
    return true;
  }
  hang_up_after(plain_response(request.minor_version, 403, "Forbidden\n", true));
  return false;
}

void WebConnection::answer(const HttpRequest& request) {
  // Checked before the upgrade, so that a WebSocket handshake is held to the same rule. Browsers
  // let a page open a WebSocket to another site and only name the page in Origin.
  if (!names_this_host(request)) return;
  if (request.has_token("upgrade", "websocket")) {
    upgrade(request);
    return;
  }
  // Any other Upgrade (h2c) is let be: the answer is HTTP/1.1's.
  if (request.method != "GET" && request.method != "HEAD") {
    hang_up_after(plain_response(request.minor_version, 405, "Method not allowed\n", true));
    return;
  }
  if (!request.target.starts_with('/')) {
    hang_up_after(plain_response(request.minor_version, 400, "Bad request\n", true));
    return;
  }
  static const std::string kNotFound = "Not found\n";
  std::string path = page_path(request.target);
  // A lookup among the files that WebServer::start() read into memory; the path asked for does not
  // reach the disk.
  const std::string* body = path.empty() ? nullptr : server_.page_file(path);
  std::string response =
      body == nullptr ? response_head(request.minor_version, 404, "text/plain; charset=utf-8", kNotFound.size())
                      : response_head(request.minor_version, 200, mime_type(path), body->size());
  // HEAD gets the same head as GET, built with the size of the body that is left out.
  if (request.method == "GET") response += body == nullptr ? kNotFound : *body;
  bool keep_open = request.minor_version == 1 && !request.has_token("connection", "close") && !has_body(request);
  if (keep_open) {
    send(response);
  } else {
    hang_up_after(response);
  }
}

void WebConnection::upgrade(const HttpRequest& request) {
  std::vector<std::string_view> keys = request.values("sec-websocket-key");
  std::vector<std::string_view> versions = request.values("sec-websocket-version");
  // A key is 16 bytes in base64, hence 24 characters. The counts are tested before front() is
  // called on either list.
  if (request.method != "GET" || request.minor_version != 1 || !request.has_token("connection", "upgrade") ||
      keys.size() != 1 || keys.front().size() != 24 || versions.size() != 1 || versions.front() != "13") {
    server_.admitter().log("web: refused a WebSocket from " + peer_ + ": not a WebSocket handshake of version 13");
    hang_up_after(plain_response(request.minor_version, 400, "Bad request\n", true));
    return;
  }
  if (!request.has_token("sec-websocket-protocol", kProtocol)) {
    server_.admitter().log("web: refused a WebSocket from " + peer_ + " without the page's protocol");
    hang_up_after(plain_response(request.minor_version, 400, "Bad request\n", true));
    return;
  }
  if (server_.stopped()) {
    hang_up_after(plain_response(request.minor_version, 503, "Service unavailable\n", true));
    return;
  }
  send("HTTP/1.1 101 Switching Protocols\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
       websocket_accept(keys.front()) + "\r\nSec-WebSocket-Protocol: " + std::string(kProtocol) + "\r\n\r\n");
  // Set before begin(), since output_waiting() does nothing in kHttp. The 101 already stands in
  // out_, so the caller's frames can only follow it.
  state_ = State::kWebSocket;
  caller_ = WebCaller::begin(server_, *this, address_, peer_, server_.take_place(wsi_));
  frames_.add(in_);
  in_.clear();
}

int WebConnection::read_frames() {
  // One read may bring several frames, so the loop runs until the reader has no whole event left.
  // After a close it stops, and frames behind the close are not read.
  for (;;) {
    WebSocketReader::Event event = frames_.next();
    switch (event.kind) {
      case WebSocketReader::Kind::kNone:
        return 0;
      case WebSocketReader::Kind::kMessage:
        if (caller_ == nullptr || !caller_->received(event.payload)) return -1;
        continue;
      case WebSocketReader::Kind::kPing:
        // The pong cannot land inside another frame, because writable() puts the caller's pieces
        // into out_ as whole frames.
        send(websocket_frame(WebSocketOpcode::kPong, event.payload));
        continue;
      case WebSocketReader::Kind::kPong:
        continue;
      case WebSocketReader::Kind::kClose:
        hang_up_after(websocket_frame(WebSocketOpcode::kClose, close_answer(event.payload)));
        return 0;
      case WebSocketReader::Kind::kTooLong:
        server_.admitter().log("web: a message of more than " + std::to_string(WebServer::kLongestMessage) +
                               " bytes from " + peer_ + ": closing");
        return -1;
      case WebSocketReader::Kind::kFailed:
        server_.admitter().log("web: closing the WebSocket of " + peer_ + ": " + event.payload + " (" +
                               std::to_string(event.code) + ")");
        hang_up_after(websocket_frame(WebSocketOpcode::kClose, close_payload(event.code, event.payload)));
        return 0;
    }
  }
}

// Only queues the bytes and asks for a turn; the write itself happens in writable().
void WebConnection::send(std::string_view bytes) {
  out_.append(bytes);
  lws_callback_on_writable(wsi_);
}

void WebConnection::hang_up_after(std::string_view bytes) {
  send(bytes);
  state_ = State::kHangingUp;
  // Bounds the wait for a peer that does not read the last bytes.
  lws_set_timeout(wsi_, PENDING_TIMEOUT_HTTP_KEEPALIVE_IDLE, kRequestSeconds);
}

void WebConnection::output_waiting() {
  // While hanging up the caller's output stays unsent, so no data frame follows the close frame.
  if (state_ == State::kWebSocket) lws_callback_on_writable(wsi_);
}

int WebConnection::writable() {
  // lws still holds part of the last write, and a new one must wait until that is out.
  if (lws_partial_buffered(wsi_)) {
    lws_callback_on_writable(wsi_);
    return 0;
  }
  // A piece is taken only when out_ is empty, so the rest stays in the caller's queue and keeps
  // counting in queued_to_caller().
  if (out_.empty() && state_ == State::kWebSocket && caller_ != nullptr) {
    std::string piece = caller_->take_output();
    if (!piece.empty()) {
      out_ = websocket_frame(WebSocketOpcode::kBinary, piece);
    } else if (caller_->finished()) {
      return -1;  // the call's last bytes are out
    }
  }
  if (!out_.empty()) {
    // 100000 waiting bytes go out as three writes of 32768 and one of 1696, each on its own turn.
    size_t length = std::min(out_.size(), kLargestWrite);
    // lws_write() needs LWS_PRE bytes of room in front of the data it is given.
    std::vector<unsigned char> buffer(LWS_PRE + length);
    std::memcpy(buffer.data() + LWS_PRE, out_.data(), length);
    if (lws_write(wsi_, buffer.data() + LWS_PRE, length, LWS_WRITE_RAW) < static_cast<int>(length)) return -1;
    out_.erase(0, length);
    lws_callback_on_writable(wsi_);  // the rest, the caller's next piece, or what follows once all is out
    return 0;
  }
  switch (state_) {
    case State::kHangingUp:
      return -1;
    case State::kHttp:
      // The idle time starts once the answer is out. If in_ already holds a whole next request,
      // read_requests() cancels it again.
      lws_set_timeout(wsi_, PENDING_TIMEOUT_HTTP_KEEPALIVE_IDLE, kIdleSeconds);
      return read_requests();
    case State::kWebSocket:
      return 0;
  }
  return 0;
}

}  // namespace host
