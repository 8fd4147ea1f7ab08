// The browser way in of `vindel-host serve`: one port (libwebsockets on
// the host's libuv loop) for the terminal page and its WebSocket.
//
//   WebServer web(loop, admitter);     // serve's login pool
//   std::string problem = web.start({.address = "127.0.0.1", .port = 8080,
//                                    .root = "/usr/share/talvo/web"});
//   web.port();     // the bound port (also when 0 was asked for)
//   web.stop();     // closes the port and every WebSocket (callers on a
//                   // node are hung up); the object goes only after the loop
//                   // has run out
//
// The page: the files of `root` that the page needs (kPageFiles: its own,
// xterm.js with its fit and canvas add-ons, read once
// at the start; a missing one is an error), "/" being index.html, each
// with a strict Content-Security-Policy (everything from this host only,
// no inline script or style) and nosniff/no-frame headers. Any other path
// is 404. With `cert` and `key` the port speaks HTTPS and WSS only.
//
// The WebSocket (sub-protocol "talvo", from a page of this same host: an
// Origin naming another host is refused) carries the call. From the page:
// text messages "d" + what the caller typed (UTF-8) and "r" + "COLS,ROWS"
// when the terminal is resized. To the page: binary messages of the
// terminal's bytes (UTF-8, ANSI sequences as the door sent them). Each
// connection is a caller handed to serve (host/caller/caller_admission.h) with
// the terminal fixed at ANSI and UTF-8; the login dialog runs in the page's
// terminal. A message from the page is at most kLongestMessage bytes. The
// caller goes through serve's login pool like any other.
#ifndef TALVO_HOST_WEB_WEB_SERVER_H_
#define TALVO_HOST_WEB_WEB_SERVER_H_

#include <uv.h>

#include <map>
#include <string>

#include "host/caller/caller_admission.h"

struct lws_context;
struct lws_vhost;

namespace host {

struct WebOptions {
  std::string address = "127.0.0.1";
  int port = 8080;
  std::string cert;  // both or neither
  std::string key;
  std::string root;
};

class WebServer {
 public:
  static constexpr size_t kLongestMessage = 16 * 1024;

  WebServer(uv_loop_t* loop, CallerAdmitter& admitter);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  std::string start(const WebOptions& options);
  int port() const { return port_; }
  void stop();

  // For the protocol callbacks.
  CallerAdmitter& admitter() { return admitter_; }
  uv_loop_t* loop() { return loop_; }
  const std::string* page_file(const std::string& path) const;
  bool stopped() const { return stopped_; }

 private:
  uv_loop_t* loop_;
  CallerAdmitter& admitter_;
  std::map<std::string, std::string> files_;  // "/xterm.js" -> its bytes
  lws_context* context_ = nullptr;
  int port_ = -1;
  bool stopped_ = false;
};

}  // namespace host

#endif  // TALVO_HOST_WEB_WEB_SERVER_H_
