// A vindel-host (or any program) running beside a test: its standard error
// collected line by line on a thread, optionally a pseudo-terminal as its
// standard input and output, extra descriptors handed down as they are.
// The process is killed when the object goes, so no test leaves one behind;
// and the kernel kills it should the thread that started it end first (a
// test killed on a timeout, or crashed), so start it on the test's own
// thread. A host's doors die with it (host/doors/door_host.h).
//
//   HostProcess host({bin("vindel-host"), "serve", "--port", "0", ...});
//   int port = host.wait_for_port();            // from "listening on ... port N"
//   EXPECT_TRUE(host.wait_for_log("node 1 is free"));
//   EXPECT_EQ(host.stop(), 0);                  // SIGTERM, then its exit status
#ifndef TALVO_TESTS_TELNET_HOST_PROCESS_H_
#define TALVO_TESTS_TELNET_HOST_PROCESS_H_

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_process.h"

namespace testing_support {

class HostProcess {
 public:
  struct Options {
    bool terminal = false;          // a pseudo-terminal on 0 and 1 (else /dev/null and a pipe)
    std::vector<int> inherit_fds;   // descriptors the child keeps, at the same numbers
    std::string stdin_text;         // with terminal false: piped to standard input
  };
  explicit HostProcess(const std::vector<std::string>& argv) : HostProcess(argv, Options()) {}
  HostProcess(const std::vector<std::string>& argv, const Options& options);
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  pid_t pid() const { return pid_; }
  // True once a line of standard error holds `text` (at most `timeout_ms`).
  bool wait_for_log(const std::string& text, int timeout_ms = 10000);
  // The port of the "listening on ... port N" line, or -1.
  int wait_for_port(int timeout_ms = 10000);
  std::string log() const;

  // The pseudo-terminal's side of the test (terminal mode).
  int terminal() const { return master_; }
  // Reads the terminal until `text` has come (everything read is kept in
  // terminal_output()).
  bool wait_for_terminal(const std::string& text, int timeout_ms = 10000);
  const std::string& terminal_output() const { return terminal_output_; }
  void type(const std::string& bytes);

  // Sends the signal (if still running) and waits up to `timeout_ms` for the
  // end: the exit status, 128 + the signal, or -1 after a kill on timeout.
  int stop(int signal_number, int timeout_ms = 15000);
  // Waits for the process to end by itself.
  int wait(int timeout_ms = 15000);

 private:
  void read_errors(int fd);

  pid_t pid_ = -1;
  int master_ = -1;
  int exit_status_ = -2;
  std::string terminal_output_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string errors_;
  std::thread reader_;
};

}  // namespace testing_support

#endif  // TALVO_TESTS_TELNET_HOST_PROCESS_H_
