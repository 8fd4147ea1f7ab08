#include "tests/telnet/host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

// Follows the shell's convention: an end by SIGTERM, signal 15, gives 143.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

HostProcess::HostProcess(const std::vector<std::string>& argv, const Options& options) {
  int errors[2];
  if (pipe2(errors, O_CLOEXEC) != 0) throw std::runtime_error("pipe for standard error");
  int input[2] = {-1, -1};
  if (!options.terminal && pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe for standard input");
  int slave = -1;
  if (options.terminal) {
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 30;
    if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
    fcntl(master_, F_SETFD, FD_CLOEXEC);
  }
  std::vector<char*> args;
  for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);
  const pid_t test = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // Killed should the test end without ending it (a crash, a timeout).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != test) _exit(127);
    if (options.terminal) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
    } else {
      dup2(input[0], 0);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
    }
    dup2(errors[1], 2);
    for (int fd : options.inherit_fds) fcntl(fd, F_SETFD, 0);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(errors[1]);
  if (slave >= 0) close(slave);
  if (!options.terminal) {
    close(input[0]);
    if (!options.stdin_text.empty()) {
      ssize_t ignored = write(input[1], options.stdin_text.data(), options.stdin_text.size());
      (void)ignored;
    }
    close(input[1]);
  }
  reader_ = std::thread([this, fd = errors[0]] { read_errors(fd); });
}

HostProcess::~HostProcess() {
  if (exit_status_ == -2) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
  if (reader_.joinable()) reader_.join();
  if (master_ >= 0) close(master_);
}

void HostProcess::read_errors(int fd) {
  char buffer[4096];
  for (;;) {
    ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.append(buffer, static_cast<size_t>(count));
    changed_.notify_all();
  }
  close(fd);
}

bool HostProcess::wait_for_log(const std::string& text, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return errors_.find(text) != std::string::npos; });
}

int HostProcess::wait_for_port(int timeout_ms) {
  const std::string marker = "listening on ";
  if (!wait_for_log(marker, timeout_ms)) return -1;
  std::unique_lock<std::mutex> lock(mutex_);
  // The line may arrive in pieces; waiting for its newline keeps "port 2323" from being read as
  // 23.
  changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    size_t at = errors_.find(marker);
    return errors_.find('\n', at) != std::string::npos;
  });
  size_t at = errors_.find(" port ", errors_.find(marker));
  if (at == std::string::npos) return -1;
  return std::atoi(errors_.c_str() + at + 6);
}

std::string HostProcess::log() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_;
}

bool HostProcess::wait_for_terminal(const std::string& text, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (terminal_output_.find(text) == std::string::npos) {
    // Measured against a fixed deadline, so steady output without the text cannot prolong the
    // wait.
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left <= 0) return false;
    pollfd ready{master_, POLLIN, 0};
    if (poll(&ready, 1, left) <= 0) continue;
    char buffer[4096];
    ssize_t count = read(master_, buffer, sizeof buffer);
    if (count <= 0) return false;  // the other side is gone
    terminal_output_.append(buffer, static_cast<size_t>(count));
  }
  return true;
}

void HostProcess::type(const std::string& bytes) {
  ssize_t ignored = write(master_, bytes.data(), bytes.size());
  (void)ignored;
}

int HostProcess::wait(int timeout_ms) {
  if (exit_status_ != -2) return exit_status_;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exit_status_ = decode_status(status);
      return exit_status_;
    }
    if (Clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      // The killed child is reaped, and later calls return this -1 again.
      exit_status_ = -1;
      return exit_status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int HostProcess::stop(int signal_number, int timeout_ms) {
  if (exit_status_ == -2) kill(pid_, signal_number);
  return wait(timeout_ms);
}

}  // namespace testing_support
