// A small scripted telnet client for tests: it connects to a port on the
// loopback (or Options::to), agrees to what a BBS host offers (and answers TTYPE and NAWS
// with the terminal type and window it was given), and keeps the data bytes
// apart from the telnet commands, so a test can compare what the caller saw
// byte for byte.
//
//   TelnetTestClient caller(port, {.terminal_type = "ansi", .columns = 100});
//   ASSERT_TRUE(caller.wait_for("Name: "));
//   caller.send_line("Ann Example");
//   caller.take();                       // the data since the last take()
#ifndef TALVO_TESTS_TELNET_TELNET_TEST_CLIENT_H_
#define TALVO_TESTS_TELNET_TELNET_TEST_CLIENT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "tests/telnet/socket_test_client.h"

namespace testing_support {

class TelnetTestClient : public SocketTestClient {
 public:
  struct Options {
    std::string terminal_type = "ansi";
    uint16_t columns = 80;
    uint16_t rows = 24;
    // The loopback address the call comes from (any of 127.0.0.0/8), so
    // that a test can be several callers' addresses.
    std::string from = "127.0.0.1";
    // The IPv4 address called (a benchmark's cluster: another machine).
    std::string to = "127.0.0.1";
  };
  explicit TelnetTestClient(int port) : TelnetTestClient(port, Options()) {}
  TelnetTestClient(int port, Options options);
  TelnetTestClient(const TelnetTestClient&) = delete;
  TelnetTestClient& operator=(const TelnetTestClient&) = delete;

  void send_line(std::string_view text, std::string_view enter) { send_raw(std::string(text) + std::string(enter)); }
  // CallerIo: a line ended with CR LF.
  void send_line(const std::string& text) override { send_line(text, "\r\n"); }
  bool read_more(int timeout_ms) override;
  // A NAWS subnegotiation with the new window.
  void send_window(uint16_t columns, uint16_t rows);

  // Every command byte sequence received so far (IAC ...), in order.
  const std::string& commands() const { return commands_; }
  bool closed() const { return closed_; }
  // The socket, for a test that writes on it directly.
  int descriptor() const { return fd_; }
  // Hangs up (closes the socket).
  void hang_up() { close_socket(); }

 private:
  void parse(unsigned char byte);
  void answer(unsigned char verb, unsigned char option);
  void subnegotiation();

  Options options_;
  std::string commands_;
  int state_ = 0;  // 0 data, 1 after IAC, 2 after a verb, 3 in SB, 4 IAC in SB
  unsigned char verb_ = 0;
  std::string sub_;
  bool answered_[256][4] = {};
};

// Logs in on an existing account (at the name prompt, which has been shown
// already unless `wait_for_name`), plain, with the offered charset unless
// `charset` answers otherwise ("u": UTF-8). Returns "" once the login is
// through, else what went wrong and what the caller was shown.
std::string log_in(TelnetTestClient& caller, const std::string& name, const std::string& password,
                   bool wait_for_name = true, const std::string& charset = "");

}  // namespace testing_support

#endif  // TALVO_TESTS_TELNET_TELNET_TEST_CLIENT_H_
