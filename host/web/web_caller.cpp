/*
 * Carries one page's messages between its WebConnection and the RemoteTransport handed to the
 * admitter. Keys go from received() to the transport, or wait in held_keys_ while reading is
 * paused; output goes from send_to_caller() into queued_ and leaves through take_output(). Either
 * end can go first: transport_ becomes null when the transport's side is over and connection_ when
 * the socket is, so both are tested before use.
 */
#include "host/web/web_caller.h"

#include <algorithm>
#include <charconv>
#include <memory>

#include "host/caller/caller_admission.h"
#include "host/web/web_connection.h"
#include "host/web/web_server.h"

namespace host {

WebCaller::WebCaller(WebServer& server, WebConnection& connection) : server_(server), connection_(&connection) {}

WebCaller::~WebCaller() {
  // The pointer is cleared before the call, so that a call back into this object finds no
  // transport.
  RemoteTransport* transport = transport_;
  transport_ = nullptr;
  if (transport != nullptr) transport->connection_closed();
}

WebCaller* WebCaller::begin(WebServer& server, WebConnection& connection, std::string address, std::string peer,
                            PreLoginTicket place) {
  auto* caller = new WebCaller(server, connection);
  // The page's terminal sends its size as its first message.
  auto transport = std::make_unique<RemoteTransport>(static_cast<RemoteLink&>(*caller), std::move(address),
                                                     "web " + peer, "xterm-256color", 80, 24);
  // Taken while the unique_ptr still owns the transport: the next line moves it away.
  caller->transport_ = transport.get();
  server.admitter().admit(std::move(transport), Admission{.account = std::nullopt, .fixed_terminal = true},
                          std::move(place));
  return caller;
}

bool WebCaller::received(std::string_view message) {
  if (message.empty()) return false;
  std::string_view body = message.substr(1);
  // The first byte tells the kind: "r80,24" is a window of 80 columns and 24 rows, "dls" the keys
  // "ls".
  if (message[0] == 'r') {
    size_t comma = body.find(',');
    if (comma == std::string_view::npos) return false;
    unsigned columns = 0;
    unsigned rows = 0;
    auto parsed_columns = std::from_chars(body.data(), body.data() + comma, columns);
    auto parsed_rows = std::from_chars(body.data() + comma + 1, body.data() + body.size(), rows);
    if (parsed_columns.ec != std::errc() || parsed_rows.ec != std::errc() || columns == 0 || columns > 0xFFFF ||
        rows > 0xFFFF) {
      return false;
    }
    if (transport_ != nullptr) transport_->window(static_cast<uint16_t>(columns), static_cast<uint16_t>(rows));
    return true;
  }
  if (message[0] != 'd') return false;
  if (transport_ == nullptr || body.empty()) return true;
  if (paused_) {
    held_keys_.emplace_back(body);
    // A page that goes on typing while the host reads nothing is stopped.
    if (held_keys_.size() > 64) return false;
    return true;
  }
  transport_->keys(body);
  return true;
}

std::string WebCaller::take_output() {
  if (queued_.empty()) return "";
  size_t length = std::min(queued_.size(), kLargestFrame);
  std::string piece = queued_.substr(0, length);
  queued_.erase(0, length);
  // Told after the erase, so that queued_to_caller() already gives the smaller size.
  if (transport_ != nullptr) transport_->drained();
  return piece;
}

void WebCaller::send_to_caller(std::string_view bytes) {
  if (connection_ == nullptr || ending_) return;
  queued_.append(bytes);
  connection_->output_waiting();
}

void WebCaller::resume_reading() {
  paused_ = false;
  // Moved out first, because keys() may lead to pause_reading() again; the keys not yet passed on
  // then return to held_keys_ in their order.
  std::vector<std::string> keys = std::move(held_keys_);
  held_keys_.clear();
  for (const std::string& each : keys) {
    if (transport_ == nullptr || paused_) {
      if (paused_) held_keys_.push_back(each);
      continue;
    }
    transport_->keys(each);
  }
}

void WebCaller::end_call() {
  if (connection_ == nullptr) {
    transport_gone();
    return;
  }
  ending_ = true;
  connection_->output_waiting();
}

void WebCaller::drop_call() {
  // Emptied first, so that finished() holds at the next writable() without sending what was
  // queued.
  queued_.clear();
  end_call();
  // The WebSocket closes when the connection may next send; the transport
  // hears the end at once.
  RemoteTransport* transport = transport_;
  transport_ = nullptr;
  if (transport != nullptr) transport->connection_closed();
}

void WebCaller::transport_gone() {
  transport_ = nullptr;
  if (connection_ != nullptr && !ending_) {
    ending_ = true;
    connection_->output_waiting();
  }
}

void WebCaller::socket_closed() {
  // Cleared before the delete, so that whatever the destructor sets off, such as send_to_caller(),
  // leaves the closing connection alone.
  connection_ = nullptr;
  delete this;  // tells the transport that the caller hung up
}

}  // namespace host
