// Writing bytes to a descriptor whole (the host's terminal output).
#ifndef TALVO_HOST_LOG_OUTPUT_H_
#define TALVO_HOST_LOG_OUTPUT_H_

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace host {

// Writes every byte, retrying short writes; false when the descriptor fails.
inline bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace host

#endif  // TALVO_HOST_LOG_OUTPUT_H_
