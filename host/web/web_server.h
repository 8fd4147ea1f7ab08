// The browser way in of `vindel-host serve`: one port (libwebsockets on
// the host's libuv loop) for the terminal page and its WebSocket.
//
//   WebServer web(loop, admitter);     // serve's login pool
//   std::string problem = web.start({.address = "127.0.0.1", .port = 8080,
//                                    .root = "/usr/share/talvo/web",
//                                    .names = {"bbs.example"}});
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
// is 404. With `cert` and `key` the port speaks HTTPS and WSS only. Only
// HTTP/1.1 is spoken (ALPN offers nothing else, and an h2c upgrade is
// let be).
//
// Every request must name this host: in its Host, and in its Origin when
// it has one (a page of another site, and DNS rebinding, are refused with
// a 403). The host's names are its address and `names`
// (host/web/web_authority.h). Each connection is a WebConnection
// (host/web/web_connection.h) on a raw socket of libwebsockets: the HTTP
// and the WebSocket framing are the host's own, so that the rules above and
// those of RFC 6455 for what a client sends hold whatever that library's
// version would let through.
//
// Bounds. At most `most_connections` connections are open at once (serve
// gives half of what its reserve of descriptors leaves, host/caller/
// descriptor_reserve.h) and `most_per_address` from one address (16; IPv6
// counts by /64): a browser loads the page on up to six, then opens its
// WebSocket. One past them is closed at once, and that is logged at most
// once a minute. Each connection also takes its place among the callers
// logging in at its accept (CallerAdmitter::take_place(): the login pool's
// bounds, the host's reserve of descriptors), closed at once when refused,
// so that idle connections and slow request heads count as logins. The
// place is provisional (host/caller/login_places.h: an address may hold
// --per-address of them and the six more a browser loads the page on) and
// held until the connection's first request has come: a request for the
// page's files gives it back (the page's fetches and its keep-alive
// connections log no one in, and are bounded as above and by the idle
// time between requests), the WebSocket's request takes it into the login
// pool with the caller, where it counts among the address's --per-address
// logins. A connection silent for 10 seconds may be ended for a newcomer
// when the pool is full.
//
// Behind reverse proxies. A connection from one of `trusted_proxies`
// (host/caller/trusted_proxies.h) counts for no address at its accept (its
// place is a relayed one, host/caller/login_places.h); each request on it
// names its caller by X-Forwarded-For (host/web/forwarded_for.h), and from
// the first request on the connection counts against that caller's
// address: among the `most_per_address` (refused past them: closed,
// logged), for the place, and the login, the log and the nodes see that
// caller. A request without the header, or with one that cannot be read
// (logged), is the proxy's own. From any other peer the header is never
// read.
//
// The WebSocket (sub-protocol "talvo") carries the call. From the page:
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
#include <memory>
#include <string>
#include <vector>

#include "host/caller/caller_admission.h"
#include "host/caller/login_places.h"
#include "host/caller/refusal_log.h"
#include "host/caller/trusted_proxies.h"
#include "host/web/web_authority.h"

struct lws;
struct lws_context;

namespace host {

class WebConnection;

struct WebOptions {
  std::string address = "127.0.0.1";
  int port = 8080;
  std::string cert;  // both or neither
  std::string key;
  std::string root;
  // Further names of this host ("bbs.example", "bbs.example:443").
  std::vector<std::string> names = {};
  int most_connections = 512;
  int most_per_address = 16;  // 0: no limit
  TrustedProxies trusted_proxies;  // whose X-Forwarded-For is taken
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

  // For the connections.
  CallerAdmitter& admitter() { return admitter_; }
  uv_loop_t* loop() { return loop_; }
  const std::string* page_file(const std::string& path) const;
  const WebAuthority& authority() const { return authority_; }
  const TrustedProxies& trusted_proxies() const { return trusted_proxies_; }
  bool stopped() const { return stopped_; }
  // The connection has read a request that is not its WebSocket's: it
  // logs no one in, and its place goes back.
  void request_read(lws* wsi);
  // The place of the connection, for the caller of its WebSocket (none
  // when it was given back or taken for a newcomer).
  PreLoginTicket take_place(lws* wsi);
  // A request on a trusted proxy's connection names its caller: the
  // connection counts against `address` from now on (`peer` for the log);
  // false (logged) when that address has as many connections or places as
  // it may, and the connection is to close.
  bool relayed(lws* wsi, const std::string& address, const std::string& peer);

  // For lws's callbacks.
  // A connection just accepted on descriptor `fd`: false to close it at once.
  bool accepted(int fd);
  void opened(lws* wsi);
  // 0, or -1 to close the connection.
  int received(lws* wsi, std::string_view bytes);
  WebConnection* connection(lws* wsi) const;
  void closed(lws* wsi);

 private:
  struct Socket {
    std::string address_key;  // counted in per_address_; "" for none (a trusted proxy's, so far)
    PreLoginTicket place;
    std::unique_ptr<WebConnection> connection;  // once adopted
  };
  // Takes one off the count of the socket's address.
  void forget(const Socket& socket);
  // Whether the address of `key` has most_per_address_ connections open
  // (then logged, naming `peer`).
  bool address_full(const std::string& key, const std::string& peer);

  uv_loop_t* loop_;
  CallerAdmitter& admitter_;
  std::map<std::string, std::string> files_;  // "/xterm.js" -> its bytes
  WebAuthority authority_;
  TrustedProxies trusted_proxies_;
  int most_connections_ = 0;
  int most_per_address_ = 0;
  // Between accepted() and opened(): lws adopts each connection right
  // after accepting it.
  int accepted_fd_ = -1;
  std::unique_ptr<Socket> accepted_;
  std::map<lws*, std::unique_ptr<Socket>> sockets_;
  std::map<std::string, int> per_address_;  // open sockets by address_key()
  RefusalLog full_;
  RefusalLog address_full_;
  lws_context* context_ = nullptr;
  int port_ = -1;
  bool stopped_ = false;
};

}  // namespace host

#endif  // TALVO_HOST_WEB_WEB_SERVER_H_
