/*
 * Turns an address text and a port into a listening libuv handle, or into a message that names
 * what failed.
 */
#include "host/caller/tcp_listener.h"

namespace host {

std::string TcpListener::listen(uv_loop_t* loop, const std::string& way, const std::string& address, int port,
                                int backlog, void* owner, uv_connection_cb on_connection) {
  sockaddr_storage where{};
  int status = uv_ip4_addr(address.c_str(), port, reinterpret_cast<sockaddr_in*>(&where));
  // IPv6 is tried only once the text has failed as IPv4, so "::1" is read by this second step.
  if (status != 0) status = uv_ip6_addr(address.c_str(), port, reinterpret_cast<sockaddr_in6*>(&where));
  if (status != 0) return way + ": \"" + address + "\" is no IPv4 or IPv6 address";
  uv_tcp_init(loop, &handle_);
  handle_.data = owner;
  // Set as soon as libuv knows the handle, so that close() also covers one whose bind or listen
  // failed.
  open_ = true;
  status = uv_tcp_bind(&handle_, reinterpret_cast<sockaddr*>(&where), 0);
  if (status == 0) status = uv_listen(reinterpret_cast<uv_stream_t*>(&handle_), backlog, on_connection);
  if (status != 0) {
    return way + ": cannot listen on " + address + " port " + std::to_string(port) + ": " + uv_strerror(status);
  }
  // Port 0 lets the system choose, so the number is read back from the socket, where it stands in
  // network order.
  sockaddr_storage bound{};
  int length = sizeof bound;
  uv_tcp_getsockname(&handle_, reinterpret_cast<sockaddr*>(&bound), &length);
  port_ = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                      : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return "";
}

void TcpListener::close() {
  if (!open_) return;
  open_ = false;
  uv_close(reinterpret_cast<uv_handle_t*>(&handle_), nullptr);
}

}  // namespace host
