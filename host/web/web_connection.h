// One connection to the browser terminal's port (host/web/web_server.h):
// HTTP/1.1 requests for the page's files, and at most one upgrade to the
// page's WebSocket, whose caller (host/web/web_caller.h) then runs the call.
// It sits on a raw socket of libwebsockets (which does the TLS, where asked
// for); the HTTP and the WebSocket are this object's.
//
//   lws callbacks:  connection.received(bytes), connection.writable();
//                   the object goes when lws closes the socket.
//   the caller:     connection.output_waiting()  (it has more to send)
//
// Every request must name this host in its Host, and in its Origin when it
// has one (host/web/web_authority.h); else it gets a plain 403, the
// connection closes, and the log names the peer and the Host or Origin (cut
// short). A request with no Origin (no browser) is served like any other.
// HTTP/2 is never spoken: an Upgrade to anything but websocket (h2c) is
// left unanswered and the request served over HTTP/1.1 as if none had been
// asked. A malformed request gets 400, a head over
// HttpRequest::kLongestHead 431, a method other than GET and HEAD 405, each
// closing the connection; the page's files and the 404 of any other path
// keep it open for the next request (HTTP/1.1 without "Connection: close").
// One request is answered at a time, in order.
//
// The WebSocket: "GET" with "Upgrade: websocket", version 13, a key, and the
// sub-protocol "talvo" among those asked. From then on the connection
// carries frames: whole messages go to the caller, pings are answered, a
// close is answered and the connection closed. A frame the RFC forbids a
// client (an unmasked one first of all) is answered with a close of 1002
// (1007 for a text that is no UTF-8) and the connection is closed; a
// message over WebServer::kLongestMessage ends it at once. When the call
// ends, the connection closes once its last bytes are out.
#ifndef TALVO_HOST_WEB_WEB_CONNECTION_H_
#define TALVO_HOST_WEB_WEB_CONNECTION_H_

#include <string>
#include <string_view>

#include "host/web/http_request.h"
#include "host/web/websocket_frames.h"

struct lws;

namespace host {

class WebCaller;
class WebServer;

class WebConnection {
 public:
  static constexpr int kRequestSeconds = 30;  // for the first request's head
  static constexpr int kIdleSeconds = 5;      // between requests
  static constexpr size_t kLargestWrite = 32 * 1024;

  WebConnection(WebServer& server, lws* wsi);
  ~WebConnection();  // the caller, if any, hears that the socket is gone
  WebConnection(const WebConnection&) = delete;
  WebConnection& operator=(const WebConnection&) = delete;

  // 0, or -1 to close the connection.
  int received(std::string_view bytes);
  int writable();

  void output_waiting();

 private:
  enum class State {
    kHttp,       // reading requests
    kWebSocket,  // the call
    kHangingUp,  // closing once all is sent
  };

  int read_requests();
  // The caller of `request`: on a trusted proxy's connection the one its
  // X-Forwarded-For names (host/web/web_server.h), else the peer. False
  // when the connection is to close.
  bool take_caller(const HttpRequest& request);
  void answer(const HttpRequest& request);
  // False (and refused) when Host or Origin names another host.
  bool names_this_host(const HttpRequest& request);
  void upgrade(const HttpRequest& request);
  int read_frames();
  void send(std::string_view bytes);
  void hang_up_after(std::string_view bytes);

  WebServer& server_;
  lws* wsi_;
  std::string socket_peer_;     // "192.0.2.7:51000"
  std::string socket_address_;  // "192.0.2.7"
  // The caller, for the log and the login: the socket's peer, or whom a
  // trusted proxy relays ("203.0.113.9", no port: the header has none).
  std::string peer_;
  std::string address_;
  std::string local_host_;  // this side's address, as Host names it
  State state_ = State::kHttp;
  std::string in_;   // received, not yet read (HTTP)
  std::string out_;  // to send
  WebSocketReader frames_;
  WebCaller* caller_ = nullptr;  // once upgraded; deletes itself when told the socket is gone
};

}  // namespace host

#endif  // TALVO_HOST_WEB_WEB_CONNECTION_H_
