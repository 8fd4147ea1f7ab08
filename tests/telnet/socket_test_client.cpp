/*
 * Opens the connection and does the waiting for the socket clients, while the derived class fills
 * `data_` in read_more(). Both waits call it in a loop with what is left of one deadline, so a
 * slow trickle of bytes can't stretch the timeout. take() empties `data_`, so a later wait sees
 * only newer bytes.
 */
#include "tests/telnet/socket_test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace testing_support {

int connect_from(const std::string& from, int port, const std::string& to) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // The local port stays 0, so the system picks one and only the address is fixed.
  if (inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    throw std::runtime_error("cannot call from " + from);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, to.c_str(), &address.sin_addr) != 1 ||
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    throw std::runtime_error("cannot connect to " + to + " port " + std::to_string(port));
  }
  return fd;
}

int SocketTestClient::left_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Never negative, because poll() would take that as a wait without end.
  return left > 0 ? static_cast<int>(left) : 0;
}

SocketTestClient::SocketTestClient(const std::string& from, int port, const std::string& to)
    : fd_(connect_from(from, port, to)) {}

SocketTestClient::~SocketTestClient() { close_socket(); }

void SocketTestClient::close_socket() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void SocketTestClient::send_raw(std::string_view bytes) {
  while (!bytes.empty() && fd_ >= 0) {
    // MSG_NOSIGNAL turns a hung-up peer into an error return instead of a SIGPIPE that would end
    // the test process. One call may take only part of the bytes, hence the loop.
    ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

bool SocketTestClient::wait_for(std::string_view text, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (data_.find(text) == std::string::npos) {
    // Searches once more, since read_more() may have added bytes before it reported the end.
    if (left_ms(deadline) == 0 || !read_more(left_ms(deadline))) return data_.find(text) != std::string::npos;
  }
  return true;
}

bool SocketTestClient::wait_closed(int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!closed_ && left_ms(deadline) > 0) read_more(left_ms(deadline));
  return closed_;
}

std::string SocketTestClient::take() {
  std::string taken;
  taken.swap(data_);
  return taken;
}

}  // namespace testing_support
