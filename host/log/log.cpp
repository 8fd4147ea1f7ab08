/*
 * Sends each log line to standard error, syslog or a file, through one process-wide sink that
 * open_log() points at its target. The write_log() functions end in LogSink::write(), which
 * replaces control bytes, then formats and writes under the sink's mutex. SIGHUP does no work
 * itself: it sets a flag that the next line for a file takes, reopening the path before writing.
 */
#include "host/log/log.h"

#include <fcntl.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "host/log/output.h"

namespace host {
namespace {

// Set by SIGHUP, taken by the next line.
std::atomic<bool> reopen_requested{false};

// Only sets the flag, since a signal handler may not lock a mutex or allocate memory, as reopening
// does.
void on_sighup(int) { reopen_requested.store(true); }

int open_log_file(const std::string& path) {
  // O_APPEND puts each write at the file's current end, and O_CLOEXEC keeps the descriptor out of
  // programs this process executes.
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0640);
}

int syslog_priority(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug: return LOG_DEBUG;
    case LogLevel::kInfo: return LOG_INFO;
    case LogLevel::kWarning: return LOG_WARNING;
    case LogLevel::kError: return LOG_ERR;
  }
  return LOG_INFO;
}

std::string printable(std::string_view text) {
  std::string line(text);
  for (char& byte : line) {
    if (static_cast<unsigned char>(byte) < 0x20 || byte == 0x7f) byte = '?';
  }
  return line;
}

// The run's one log: where its lines go.
class LogSink {
 public:
  static LogSink& instance() {
    static LogSink sink;
    return sink;
  }

  bool open(const std::string& target, std::string& error) {
    std::lock_guard lock(mutex_);
    if (target == "stderr") {
      close_file();
      kind_ = Kind::kStderr;
      return true;
    }
    if (target == "syslog") {
      close_file();
      // openlog() may keep the pointer to the name, not a copy; a literal lives long enough.
      openlog("vindel-host", LOG_PID | LOG_NDELAY, LOG_DAEMON);
      kind_ = Kind::kSyslog;
      return true;
    }
    // Opened before the old target is given up, so a failure leaves the log as it was.
    int fd = open_log_file(target);
    if (fd < 0) {
      error = "cannot open the log file " + target + ": " + std::strerror(errno);
      return false;
    }
    close_file();
    fd_ = fd;
    path_ = target;
    kind_ = Kind::kFile;
    return true;
  }

  void write(LogLevel level, std::string_view text) {
    std::string line = printable(text);
    std::lock_guard lock(mutex_);
    if (kind_ == Kind::kSyslog) {
      // The text goes in as an argument, so a '%' in it is not read as a format. data() works as a
      // C string because the level names are literals.
      syslog(syslog_priority(level), "%s: %s", log_level_name(level).data(), line.c_str());
      return;
    }
    // The flag is taken only while the log is a file; several SIGHUPs between two lines make one
    // reopen.
    if (kind_ == Kind::kFile && reopen_requested.exchange(false)) reopen();
    std::string formatted = format_log_line(std::chrono::system_clock::now(), getpid(), level, line);
    write_all(kind_ == Kind::kFile ? fd_ : 2, formatted);
  }

 private:
  enum class Kind { kStderr, kSyslog, kFile };

  LogSink() = default;
  ~LogSink() { close_file(); }

  // A file that cannot be opened again keeps the old one, and says so there.
  void reopen() {
    int fd = open_log_file(path_);
    if (fd < 0) {
      std::string why = "SIGHUP: cannot reopen the log file " + path_ + ": " + std::strerror(errno);
      // Written directly: write() would lock the mutex that the calling write() already holds.
      write_all(fd_, format_log_line(std::chrono::system_clock::now(), getpid(), LogLevel::kError, why));
      return;
    }
    ::close(fd_);
    fd_ = fd;
  }

  void close_file() {
    if (fd_ >= 0) ::close(fd_);
    // Marks the descriptor as gone, so a later call cannot close a reused number.
    fd_ = -1;
  }

  std::mutex mutex_;
  Kind kind_ = Kind::kStderr;
  int fd_ = -1;
  std::string path_;
};

}  // namespace

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug: return "debug";
    case LogLevel::kInfo: return "info";
    case LogLevel::kWarning: return "warning";
    case LogLevel::kError: return "error";
  }
  return "info";
}

bool open_log(const std::string& target, std::string& error) { return LogSink::instance().open(target, error); }

void install_reopen_on_sighup() {
  struct sigaction action {};
  action.sa_handler = on_sighup;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGHUP, &action, nullptr);
}

void write_log(LogLevel level, std::string_view text) { LogSink::instance().write(level, text); }

void write_log(LogLevel level, int node, std::string_view text) {
  write_log(level, "node " + std::to_string(node) + ": " + std::string(text));
}

std::string utc_time_text(int64_t seconds, const char* format) {
  std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&time, &parts);
  char text[64];
  // strftime gives 0 when the result does not fit the buffer, which makes the text empty.
  return std::string(text, std::strftime(text, sizeof text, format, &parts));
}

std::string format_log_line(std::chrono::system_clock::time_point when, int pid, LogLevel level,
                            std::string_view text) {
  auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch());
  char milliseconds[8];
  // The remainder is padded to three digits: 61007 ms gives ".007Z" here and 61 whole seconds for
  // the next line.
  std::snprintf(milliseconds, sizeof milliseconds, ".%03dZ", static_cast<int>(since_epoch.count() % 1000));
  std::string line = utc_time_text(since_epoch.count() / 1000, "%Y-%m-%dT%H:%M:%S") + milliseconds;
  line += " vindel-host[" + std::to_string(pid) + "] ";
  line += log_level_name(level);
  line += ": ";
  line += text;
  line += '\n';
  return line;
}

}  // namespace host
