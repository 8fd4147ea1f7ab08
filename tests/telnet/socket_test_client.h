// What the tests' socket clients (telnet, rlogin) share: a TCP connection
// to a port of the loopback (or of another IPv4 address: a machine of the
// benchmarks' cluster) from a chosen local address, the data bytes the
// host has sent, and waiting for them. A client derives from it, reads the
// socket in read_more() (closed_ once the host has hung up) and appends
// the data bytes to data_.
//
//   class MyClient : public SocketTestClient {
//    public:
//     MyClient(int port) : SocketTestClient("127.0.0.1", port) {}
//     bool read_more(int timeout_ms) override;   // poll fd_, fill data_
//     void send_line(const std::string& text) override { send_raw(text + "\r"); }
//   };
#ifndef TALVO_TESTS_TELNET_SOCKET_TEST_CLIENT_H_
#define TALVO_TESTS_TELNET_SOCKET_TEST_CLIENT_H_

#include <chrono>
#include <string>
#include <string_view>

#include "tests/telnet/visit_driver.h"

namespace testing_support {

// A TCP connection to `port` of the IPv4 address `to` (the loopback by
// default) from the address `from`; throws when it cannot be made.
int connect_from(const std::string& from, int port, const std::string& to = "127.0.0.1");

class SocketTestClient : public CallerIo {
 public:
  ~SocketTestClient() override;
  SocketTestClient(const SocketTestClient&) = delete;
  SocketTestClient& operator=(const SocketTestClient&) = delete;

  // Writes all of `bytes` (nothing once the socket is closed or broken).
  void send_raw(std::string_view bytes);
  // CallerIo: the data since the last take().
  const std::string& shown() const override { return data_; }

  // Reads until the data since the last take() holds `text`; false after
  // `timeout_ms` or when the host closes the connection first.
  bool wait_for(std::string_view text, int timeout_ms = 10000);
  // True when the host has closed the connection within `timeout_ms`.
  bool wait_closed(int timeout_ms = 10000);
  // The data bytes since the last take(), which are then forgotten.
  std::string take();
  const std::string& pending() const { return data_; }

 protected:
  // Connects at once (see connect_from()).
  SocketTestClient(const std::string& from, int port, const std::string& to = "127.0.0.1");
  using Clock = std::chrono::steady_clock;
  // The milliseconds until `deadline`, 0 once it has passed.
  static int left_ms(Clock::time_point deadline);
  // Closes the socket; read_more() and send_raw() do nothing after.
  void close_socket();

  int fd_ = -1;
  bool closed_ = false;  // the host has hung up
  std::string data_;
};

}  // namespace testing_support

#endif  // TALVO_TESTS_TELNET_SOCKET_TEST_CLIENT_H_
