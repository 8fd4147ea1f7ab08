#include "host/web/web_server.h"

#include <libwebsockets.h>
#include <sys/socket.h>

#include <fstream>
#include <sstream>

#include "host/accounts/login_checker.h"
#include "host/caller/peer_name.h"
#include "host/log/log.h"
#include "host/web/web_connection.h"

namespace host {
namespace {

// The files of the page: its own three and the terminal's.
constexpr const char* kPageFiles[] = {"index.html", "talvo.js",    "talvo.css",    "favicon.svg",
                                     "xterm.js",   "xterm.css",   "addon-fit.js", "addon-canvas.js"};

constexpr const char* kProtocolName = "talvo-port";

// The context's user pointer is the one that start() sets to the WebServer.
WebServer& server_of(lws* wsi) { return *static_cast<WebServer*>(lws_context_user(lws_get_context(wsi))); }

// Every connection of the port, from its accept (the filter, on the
// listener's wsi, with the new descriptor) and adoption to its close.
int on_raw(lws* wsi, lws_callback_reasons reason, void*, void* in, size_t length) {
  switch (reason) {
    case LWS_CALLBACK_FILTER_NETWORK_CONNECTION:
      return server_of(wsi).accepted(static_cast<int>(reinterpret_cast<intptr_t>(in))) ? 0 : 1;
    case LWS_CALLBACK_RAW_ADOPT:
      server_of(wsi).opened(wsi);
      return 0;
    case LWS_CALLBACK_RAW_RX:
      return server_of(wsi).received(wsi, {static_cast<const char*>(in), length});
    case LWS_CALLBACK_RAW_WRITEABLE: {
      WebConnection* connection = server_of(wsi).connection(wsi);
      return connection != nullptr ? connection->writable() : -1;
    }
    case LWS_CALLBACK_RAW_CLOSE:
      server_of(wsi).closed(wsi);
      return 0;
    default:
      return 0;
  }
}

const lws_protocols kProtocols[] = {
    {kProtocolName, on_raw, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

void log_from_lws(int, const char* line) {
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  write_log(LogLevel::kError, "web: " + text);
}

}  // namespace

WebServer::WebServer(uv_loop_t* loop, CallerAdmitter& admitter)
    : loop_(loop),
      admitter_(admitter),
      full_(loop, [&admitter](std::string_view line) { admitter.log(line); }),
      address_full_(loop, [&admitter](std::string_view line) { admitter.log(line); }) {}

WebServer::~WebServer() {
  stop();
  sockets_.clear();
  accepted_.reset();
  // On a loop of its own, lws frees the context only when destroyed again,
  // after the loop has closed its handles (the owner's loop has run out by
  // now, or the context never got any).
  if (context_ != nullptr) lws_context_destroy(context_);
}

// The pointer stays good while the map is unchanged; start() fills it before any connection can
// exist. The path is only a key here, so a request never opens a file.
const std::string* WebServer::page_file(const std::string& path) const {
  auto found = files_.find(path);
  return found == files_.end() ? nullptr : &found->second;
}

// --- The connections ---------------------------------------------------

bool WebServer::accepted(int fd) {
  // One accepted before that lws did not adopt (it failed to): gone.
  if (accepted_ != nullptr) forget(*accepted_);
  accepted_.reset();
  if (stopped_) return false;
  const std::string address = peer_address_of_socket(fd);
  const std::string peer = peer_name_of_socket(fd);
  // A trusted proxy's connection counts for its callers' addresses, once
  // its requests name them.
  const bool from_proxy = trusted_proxies_.trusts(address);
  const std::string key = from_proxy ? "" : address_key(address);
  const size_t open = sockets_.size();
  if (open >= static_cast<size_t>(most_connections_)) {
    full_.refused("web: refused a connection from " + peer + ": " + std::to_string(open) + " connections are open");
    return false;
  }
  if (!from_proxy && address_full(key, peer)) return false;
  PreLoginTicket place =
      admitter_.take_place(address, "web " + peer, from_proxy ? PlaceKind::kRelayed : PlaceKind::kProvisional);
  if (!place.holds_place()) return false;  // logged
  if (!key.empty()) ++per_address_[key];
  accepted_ = std::make_unique<Socket>(Socket{.address_key = key, .place = std::move(place), .connection = nullptr});
  accepted_fd_ = fd;
  return true;
}

void WebServer::opened(lws* wsi) {
  const int fd = lws_get_socket_fd(wsi);
  std::unique_ptr<Socket> socket;
  if (accepted_ != nullptr && accepted_fd_ == fd) {
    socket = std::move(accepted_);
  } else {
    // Not through accepted(): counted now, with no place.
    socket = std::make_unique<Socket>();
    socket->address_key = address_key(peer_address_of_socket(fd));
    ++per_address_[socket->address_key];
  }
  accepted_fd_ = -1;
  // Ended by its socket: lws reads the end and closes it on its next
  // turn, outside whatever made room (a timeout set from outside lws's
  // callbacks would wait for lws's next timer).
  socket->place.on_give_way([fd] { ::shutdown(fd, SHUT_RDWR); });
  socket->connection = std::make_unique<WebConnection>(*this, wsi);
  sockets_[wsi] = std::move(socket);
}

int WebServer::received(lws* wsi, std::string_view bytes) {
  auto found = sockets_.find(wsi);
  if (found == sockets_.end()) return -1;
  found->second->place.heard();
  return found->second->connection->received(bytes);
}

WebConnection* WebServer::connection(lws* wsi) const {
  auto found = sockets_.find(wsi);
  return found == sockets_.end() ? nullptr : found->second->connection.get();
}

void WebServer::request_read(lws* wsi) {
  auto found = sockets_.find(wsi);
  if (found != sockets_.end()) found->second->place.release();
}

PreLoginTicket WebServer::take_place(lws* wsi) {
  auto found = sockets_.find(wsi);
  return found == sockets_.end() ? PreLoginTicket() : std::move(found->second->place);
}

bool WebServer::address_full(const std::string& key, const std::string& peer) {
  auto same = per_address_.find(key);
  if (most_per_address_ <= 0 || same == per_address_.end() || same->second < most_per_address_) return false;
  address_full_.refused("web: refused a connection from " + peer + ": " + std::to_string(same->second) +
                        " connections from that address are open");
  return true;
}

bool WebServer::relayed(lws* wsi, const std::string& address, const std::string& peer) {
  auto found = sockets_.find(wsi);
  if (found == sockets_.end()) return false;
  Socket& socket = *found->second;
  const std::string key = address_key(address);
  if (key != socket.address_key) {
    if (address_full(key, peer)) return false;
    forget(socket);
    socket.address_key = key;
    ++per_address_[key];
  }
  return admitter_.relay_place(socket.place, address, "web " + peer, PlaceKind::kProvisional);
}

void WebServer::forget(const Socket& socket) {
  if (socket.address_key.empty()) return;
  auto count = per_address_.find(socket.address_key);
  if (count != per_address_.end() && --count->second <= 0) per_address_.erase(count);
}

void WebServer::closed(lws* wsi) {
  auto found = sockets_.find(wsi);
  if (found == sockets_.end()) return;
  std::unique_ptr<Socket> socket = std::move(found->second);
  sockets_.erase(found);
  forget(*socket);
  socket->place.release();
  // Its caller, if any, hears the end now (and may call back into this).
  socket->connection.reset();
}

std::string WebServer::start(const WebOptions& options) {
  for (const char* name : kPageFiles) {
    std::string path = options.root + "/" + name;
    std::ifstream file(path, std::ios::binary);
    if (!file) return "web: the page's file " + path + " is missing (was the set-up run?)";
    std::ostringstream bytes;
    bytes << file.rdbuf();
    files_["/" + std::string(name)] = bytes.str();
  }
  if (options.cert.empty() != options.key.empty()) return "web: --web-cert and --web-key go together";
  lws_set_log_level(LLL_ERR, log_from_lws);
  lws_context_creation_info info{};
  void* loops[] = {loop_};
  // Every connection is a raw socket of kProtocols (after TLS, with a
  // certificate): lws speaks neither HTTP nor WebSocket on this port.
  info.options = LWS_SERVER_OPTION_LIBUV | LWS_SERVER_OPTION_ADOPT_APPLY_LISTEN_ACCEPT_CONFIG;
  info.listen_accept_role = "raw-skt";
  info.listen_accept_protocol = kProtocolName;
  info.foreign_loops = loops;
  info.port = options.port;
  info.iface = options.address.c_str();
  info.protocols = kProtocols;
  info.user = this;
  info.vhost_name = "talvo";
  info.timeout_secs = 30;
  // lws's own tables: the connections, the listener and a few of its own.
  most_connections_ = std::max(1, options.most_connections);
  most_per_address_ = options.most_per_address;
  trusted_proxies_ = options.trusted_proxies;
  info.fd_limit_per_thread = static_cast<unsigned int>(most_connections_ + 16);
  // HTTP/1.1 only: the page is a handful of files, and one WebSocket per
  // call needs nothing of HTTP/2.
  info.alpn = "http/1.1";
  if (!options.cert.empty()) {
    info.options |= LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
    info.ssl_cert_filepath = options.cert.c_str();
    info.ssl_private_key_filepath = options.key.c_str();
  }
  context_ = lws_create_context(&info);
  if (context_ == nullptr) {
    return "web: cannot listen on " + options.address + " port " + std::to_string(options.port);
  }
  lws_vhost* vhost = lws_get_vhost_by_name(context_, "talvo");
  port_ = vhost != nullptr ? lws_get_vhost_listen_port(vhost) : -1;
  if (port_ <= 0) return "web: cannot listen on " + options.address + " port " + std::to_string(options.port);
  return authority_.start(options.address, port_, options.names);
}

void WebServer::stop() {
  // The destructor calls stop() again, so a second call must do nothing. The flag is set before
  // the context is destroyed, so callbacks that run during it already see the server as stopped.
  if (stopped_) return;
  stopped_ = true;
  // Closes the listener and every connection; the handles close on the loop.
  if (context_ != nullptr) lws_context_destroy(context_);
}

}  // namespace host
