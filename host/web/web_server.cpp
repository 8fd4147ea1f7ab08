#include "host/web/web_server.h"

#include <libwebsockets.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "host/log/log.h"
#include "host/caller/peer_name.h"
#include "host/web/web_caller.h"

namespace host {
namespace {

// The files of the page: its own three and the terminal's.
constexpr const char* kPageFiles[] = {"index.html", "talvo.js",    "talvo.css",    "favicon.svg",
                                     "xterm.js",   "xterm.css",   "addon-fit.js", "addon-canvas.js"};

constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
    "font-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

const char* mime_type(const std::string& path) {
  if (path.ends_with(".html")) return "text/html; charset=utf-8";
  if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (path.ends_with(".css")) return "text/css; charset=utf-8";
  if (path.ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

// An HTTP request's state, in lws's per-connection memory (zeroed by lws).
struct HttpRequest {
  const std::string* body;
  size_t sent;
};

struct SocketState {
  WebCaller* caller;
  std::string* message;  // the fragments of the message coming in
};

WebServer& server_of(lws* wsi) { return *static_cast<WebServer*>(lws_context_user(lws_get_context(wsi))); }

std::string peer_of(lws* wsi) { return peer_name_of_socket(lws_get_socket_fd(wsi)); }

std::string header(lws* wsi, lws_token_indexes token) {
  int length = lws_hdr_total_length(wsi, token);
  if (length <= 0 || length > 1024) return "";
  std::string text(static_cast<size_t>(length) + 1, '\0');
  int copied = lws_hdr_copy(wsi, text.data(), length + 1, token);
  text.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
  return text;
}

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// A WebSocket opened by a page of another site is refused: its scripts must
// not be able to play (or log in) in the name of a caller of this host.
bool origin_allowed(lws* wsi) {
  std::string origin = header(wsi, WSI_TOKEN_ORIGIN);
  if (origin.empty()) return true;  // not a browser
  for (const char* scheme : {"http://", "https://"}) {
    if (origin.starts_with(scheme)) return same_text_ignoring_case(origin.substr(std::strlen(scheme)), header(wsi, WSI_TOKEN_HOST));
  }
  return false;
}

int send_headers(lws* wsi, unsigned status, const char* type, size_t length) {
  unsigned char buffer[LWS_PRE + 2048];
  unsigned char* start = buffer + LWS_PRE;
  unsigned char* p = start;
  unsigned char* end = buffer + sizeof buffer - 1;
  auto add = [&](const char* name, const char* value) {
    return lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(name),
                                       reinterpret_cast<const unsigned char*>(value),
                                       static_cast<int>(std::strlen(value)), &p, end) == 0;
  };
  if (lws_add_http_common_headers(wsi, status, type, length, &p, end) != 0 ||
      !add("content-security-policy:", kContentSecurityPolicy) || !add("x-content-type-options:", "nosniff") ||
      !add("x-frame-options:", "DENY") || !add("referrer-policy:", "no-referrer") ||
      !add("cache-control:", "no-cache") || lws_finalize_write_http_header(wsi, start, &p, end) != 0) {
    return -1;
  }
  return 0;
}

int on_http(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t) {
  auto* request = static_cast<HttpRequest*>(user);
  switch (reason) {
    case LWS_CALLBACK_HTTP: {
      std::string path = static_cast<const char*>(in);
      if (path.empty() || path == "/") path = "/index.html";
      const std::string* body = server_of(wsi).page_file(path);
      if (body == nullptr) {
        static const std::string kNotFound = "Not found\n";
        if (send_headers(wsi, HTTP_STATUS_NOT_FOUND, "text/plain; charset=utf-8", kNotFound.size()) != 0) return -1;
        request->body = &kNotFound;
      } else {
        if (send_headers(wsi, HTTP_STATUS_OK, mime_type(path), body->size()) != 0) return -1;
        request->body = body;
      }
      request->sent = 0;
      lws_callback_on_writable(wsi);
      return 0;
    }
    case LWS_CALLBACK_HTTP_WRITEABLE: {
      if (request->body == nullptr) return 0;
      size_t left = request->body->size() - request->sent;
      size_t length = std::min<size_t>(left, 16 * 1024);
      std::vector<unsigned char> frame(LWS_PRE + length);
      std::memcpy(frame.data() + LWS_PRE, request->body->data() + request->sent, length);
      bool last = length == left;
      if (lws_write(wsi, frame.data() + LWS_PRE, length, last ? LWS_WRITE_HTTP_FINAL : LWS_WRITE_HTTP) <
          static_cast<int>(length)) {
        return -1;
      }
      request->sent += length;
      if (last) {
        request->body = nullptr;
        return lws_http_transaction_completed(wsi) ? -1 : 0;
      }
      lws_callback_on_writable(wsi);
      return 0;
    }
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
      return 1;  // a WebSocket without the page's protocol
    default:
      return lws_callback_http_dummy(wsi, reason, user, in, 0);
  }
}

int on_socket(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t length) {
  auto* state = static_cast<SocketState*>(user);
  WebServer& server = server_of(wsi);
  switch (reason) {
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
      if (server.stopped()) return 1;
      if (!origin_allowed(wsi)) {
        server.admitter().log("web: refused a WebSocket from " + peer_of(wsi) + " opened by the page of another site (" +
                          header(wsi, WSI_TOKEN_ORIGIN) + ")");
        return 1;
      }
      return 0;
    case LWS_CALLBACK_ESTABLISHED:
      state->caller = WebCaller::begin(server, wsi, peer_address_of_socket(lws_get_socket_fd(wsi)), peer_of(wsi));
      state->message = new std::string;
      return state->caller == nullptr ? -1 : 0;
    case LWS_CALLBACK_RECEIVE: {
      if (state->caller == nullptr) return -1;
      if (state->message->size() + length > WebServer::kLongestMessage) {
        server.admitter().log("web: a message of more than " + std::to_string(WebServer::kLongestMessage) + " bytes from " +
                          peer_of(wsi) + ": closing");
        return -1;
      }
      state->message->append(static_cast<const char*>(in), length);
      if (!lws_is_final_fragment(wsi) || lws_remaining_packet_payload(wsi) > 0) return 0;
      std::string message = std::move(*state->message);
      state->message->clear();
      return state->caller->received(message) ? 0 : -1;
    }
    case LWS_CALLBACK_SERVER_WRITEABLE:
      return state->caller != nullptr ? state->caller->writable() : -1;
    case LWS_CALLBACK_CLOSED:
      if (state->caller != nullptr) state->caller->socket_closed();
      state->caller = nullptr;
      delete state->message;
      state->message = nullptr;
      return 0;
    default:
      return 0;
  }
}

const lws_protocols kProtocols[] = {
    {"http", on_http, sizeof(HttpRequest), 0, 0, nullptr, 0},
    {"talvo", on_socket, sizeof(SocketState), WebServer::kLongestMessage, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

void log_from_lws(int, const char* line) {
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  write_log(LogLevel::kError, "web: " + text);
}

}  // namespace

WebServer::WebServer(uv_loop_t* loop, CallerAdmitter& admitter) : loop_(loop), admitter_(admitter) {}

WebServer::~WebServer() {
  stop();
  // On a loop of its own, lws frees the context only when destroyed again,
  // after the loop has closed its handles (the owner's loop has run out by
  // now, or the context never got any).
  if (context_ != nullptr) lws_context_destroy(context_);
}

const std::string* WebServer::page_file(const std::string& path) const {
  auto found = files_.find(path);
  return found == files_.end() ? nullptr : &found->second;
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
  info.options = LWS_SERVER_OPTION_LIBUV | LWS_SERVER_OPTION_VALIDATE_UTF8;
  info.foreign_loops = loops;
  info.port = options.port;
  info.iface = options.address.c_str();
  info.protocols = kProtocols;
  info.user = this;
  info.vhost_name = "talvo";
  info.timeout_secs = 30;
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
  return "";
}

void WebServer::stop() {
  if (stopped_) return;
  stopped_ = true;
  // Closes the listener and every connection; the handles close on the loop.
  if (context_ != nullptr) lws_context_destroy(context_);
}

}  // namespace host
