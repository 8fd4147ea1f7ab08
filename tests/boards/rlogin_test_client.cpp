/*
 * Plays the caller's side of an rlogin connection for the tests. The constructors send the
 * handshake, and read_more() does all the reading: the first byte becomes the answer, later ones
 * are added to the text. A request for the window is answered from within read_more() too, so it
 * gets no reply unless a test is reading.
 */
#include "tests/boards/rlogin_test_client.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

namespace testing_support {
namespace {

std::string handshake_of(const std::string& client_user, const std::string& server_user, const std::string& terminal) {
  return std::string(1, '\0') + client_user + '\0' + server_user + '\0' + terminal + '\0';
}

}  // namespace

RloginTestClient::RloginTestClient(int port, const std::string& client_user, const std::string& server_user,
                                   Options options)
    : RloginTestClient(port, options, handshake_of(client_user, server_user, options.terminal)) {}

// The base is built first, so options.from is read before options is moved from.
RloginTestClient::RloginTestClient(int port, Options options, std::string_view handshake)
    : SocketTestClient(options.from, port), options_(std::move(options)) {
  send_raw(handshake);
}

void RloginTestClient::send_window(uint16_t rows, uint16_t columns) {
  // Numbers go high byte first: 132 columns are 0x00 0x84. The four zeros are the pixel sizes.
  const char sequence[] = {'\xff', '\xff', 's', 's',
                           static_cast<char>(rows >> 8), static_cast<char>(rows & 0xff),
                           static_cast<char>(columns >> 8), static_cast<char>(columns & 0xff),
                           0, 0, 0, 0};
  send_raw(std::string_view(sequence, sizeof sequence));
}

bool RloginTestClient::read_more(int timeout_ms) {
  if (closed_) return false;
  pollfd ready{fd_, POLLIN | POLLPRI, 0};
  int polled = poll(&ready, 1, timeout_ms);
  // True means that the connection may still be open, not that bytes have come.
  if (polled <= 0) return true;
  if ((ready.revents & POLLPRI) != 0) {
    char urgent = 0;
    if (recv(fd_, &urgent, 1, MSG_OOB) == 1 && (static_cast<unsigned char>(urgent) & 0x80) != 0) {
      window_asked_ = true;
      send_window(options_.rows, options_.columns);
    }
  }
  if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return true;
  char buffer[4096];
  ssize_t count = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
  if (count < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (count <= 0) {
    closed_ = true;
    return false;
  }
  std::string_view bytes(buffer, static_cast<size_t>(count));
  if (answer_ < 0) {
    // The cast keeps a byte from 0x80 up from turning negative, which would read as no answer yet.
    answer_ = static_cast<unsigned char>(bytes.front());
    bytes.remove_prefix(1);
  }
  data_.append(bytes);
  return true;
}

int RloginTestClient::wait_answer(int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (answer_ < 0 && left_ms(deadline) > 0 && read_more(left_ms(deadline))) {
  }
  // Still negative if the time ran out or the host closed without a byte.
  return answer_;
}

}  // namespace testing_support
