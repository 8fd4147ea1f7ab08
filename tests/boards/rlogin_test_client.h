// A small rlogin client for tests: it connects to a loopback port, sends the
// handshake with the user names it is given, reads the host's answer byte,
// answers the host's urgent request for the window (0x80) with the window
// it was given, and keeps the stream's bytes for the test to compare.
//
//   RloginTestClient caller(port, "Ann", token, {.columns = 100});
//   ASSERT_EQ(caller.wait_answer(), '\0');      // 1: refused, a line follows
//   ASSERT_TRUE(caller.wait_for("probe ready"));
//   caller.send_window(30, 120);               // the window changes
#ifndef TALVO_TESTS_BOARDS_RLOGIN_TEST_CLIENT_H_
#define TALVO_TESTS_BOARDS_RLOGIN_TEST_CLIENT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "tests/telnet/socket_test_client.h"

namespace testing_support {

class RloginTestClient : public SocketTestClient {
 public:
  struct Options {
    std::string terminal = "ansi-bbs/38400";
    uint16_t rows = 24;
    uint16_t columns = 80;
    std::string from = "127.0.0.1";  // any of 127.0.0.0/8
  };
  RloginTestClient(int port, const std::string& client_user, const std::string& server_user)
      : RloginTestClient(port, client_user, server_user, Options()) {}
  RloginTestClient(int port, const std::string& client_user, const std::string& server_user, Options options);
  // Connects and sends `handshake` as it is (for a broken one).
  RloginTestClient(int port, Options options, std::string_view handshake);
  RloginTestClient(const RloginTestClient&) = delete;
  RloginTestClient& operator=(const RloginTestClient&) = delete;

  // The host's first byte: 0 (the call is taken) or 1 (refused); -1 when
  // none came within `timeout_ms`.
  int wait_answer(int timeout_ms = 10000);
  bool window_asked() const { return window_asked_; }
  // The window change sequence: FF FF s s, rows, columns, 0, 0.
  void send_window(uint16_t rows, uint16_t columns);

  // CallerIo: a line ended with CR, as a raw terminal sends it.
  void send_line(const std::string& text) override { send_raw(text + "\r"); }
  bool read_more(int timeout_ms) override;

 private:
  Options options_;
  int answer_ = -1;
  bool window_asked_ = false;
};

}  // namespace testing_support

#endif  // TALVO_TESTS_BOARDS_RLOGIN_TEST_CLIENT_H_
