// The caller on the test's side of a HostProcess's pseudo-terminal, for the
// visit driver: what the terminal has shown, and lines typed with a CR.
//
//   HostProcess host(argv, {.terminal = true, .inherit_fds = {}, .stdin_text = ""});
//   TerminalCaller caller(host);
//   ASSERT_EQ(walk_to_menu(caller), "");
#ifndef TALVO_TESTS_TELNET_TERMINAL_CALLER_H_
#define TALVO_TESTS_TELNET_TERMINAL_CALLER_H_

#include <string>

#include "tests/telnet/host_process.h"
#include "tests/telnet/visit_driver.h"

namespace testing_support {

class TerminalCaller : public CallerIo {
 public:
  explicit TerminalCaller(HostProcess& host) : host_(host) {}
  bool read_more(int timeout_ms) override { return host_.wait_for_terminal("\x01never\x01", timeout_ms) || true; }
  const std::string& shown() const override { return host_.terminal_output(); }
  void send_line(const std::string& line) override { host_.type(line + "\r"); }

 private:
  HostProcess& host_;
};

}  // namespace testing_support

#endif  // TALVO_TESTS_TELNET_TERMINAL_CALLER_H_
