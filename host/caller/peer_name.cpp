/*
 * Looks up the other end of a connected socket and turns it into text. Both public functions share
 * one lookup, peer_of(), and differ in whether they add the port and in what they return when the
 * lookup fails.
 */
#include "host/caller/peer_name.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace host {

namespace {

// The peer's address and port; false when there is none.
bool peer_of(int fd, std::string& address_text, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
  } else if (address.ss_family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    // A mapped IPv4 address keeps its four bytes at 12 to 15 of the sixteen, so those alone are
    // printed, in IPv4 form.
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text);
    } else {
      inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    }
    port = ntohs(v6->sin6_port);
  } else {
    return false;
  }
  address_text = text;
  return true;
}

}  // namespace

std::string peer_name_of_socket(int fd) {
  std::string address;
  int port = 0;
  return peer_of(fd, address, port) ? address + ":" + std::to_string(port) : "?";
}

std::string peer_address_of_socket(int fd) {
  std::string address;
  int port = 0;
  return peer_of(fd, address, port) ? address : "";
}

}  // namespace host
