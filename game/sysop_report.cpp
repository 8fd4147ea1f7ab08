/*
 * Writes error lines to standard error and, for a file, opens it again to find a more exact cause.
 */
#include "game/sysop_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace game {

void report_to_sysop(std::string_view what) { std::cerr << "talvo: " << what << std::endl; }

void report_file_error(const std::string& path, std::string_view short_cause) {
  std::string cause(short_cause);
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here instead of reaching the
  // type check.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    cause = std::strerror(errno);
  } else {
    struct stat status {};
    if (::fstat(fd, &status) == 0 && !S_ISREG(status.st_mode)) cause = "not a regular file";
    ::close(fd);
  }
  report_to_sysop(path + ": " + cause);
}

}  // namespace game
