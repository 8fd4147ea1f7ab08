// Whole-file reads and replacement through a temporary file and a rename.
#include "game/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/unique_fd.h"

namespace game {

namespace {

std::string describe(const char* step, const std::string& path, int error_number) {
  return std::string(step) + " " + path + ": " + std::strerror(error_number);
}

// The directory that holds `path` ("." for a bare file name).
std::string directory_of(const std::string& path) {
  std::string parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

bool write_all(int fd, std::string_view bytes) {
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

// Writes and flushes the temporary file. Returns 0 or the failing errno,
// with `step` naming what failed.
int write_temp(const std::string& target_path, const std::string& temp_path, std::string_view contents,
               const char*& step) {
  step = "cannot create";
  platform::UniqueFd fd(::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return errno;
  struct stat target_status;
  if (::stat(target_path.c_str(), &target_status) == 0) {
    // Keep the target's permissions; a failure here only loses them.
    (void)::fchmod(fd.get(), target_status.st_mode & 07777);
  }
  step = "cannot write";
  if (!write_all(fd.get(), contents)) return errno;
  step = "cannot flush";
  if (::fsync(fd.get()) != 0) return errno;
  step = "cannot close";
  if (::close(fd.release()) != 0) return errno;
  return 0;
}

}  // namespace

bool replace_file(const std::string& target_path, const std::string& temp_path, std::string_view contents,
                  std::string& error) {
  const char* step = "";
  if (int failure = write_temp(target_path, temp_path, contents, step); failure != 0) {
    error = describe(step, temp_path, failure);
    ::unlink(temp_path.c_str());
    return false;
  }
  if (::rename(temp_path.c_str(), target_path.c_str()) != 0) {
    error = describe("cannot rename onto", target_path, errno);
    ::unlink(temp_path.c_str());
    return false;
  }
  // The new file is in place; flushing the directory makes the rename last.
  // A directory that cannot be flushed does not undo the replacement.
  platform::UniqueFd directory(::open(directory_of(target_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.valid()) (void)::fsync(directory.get());
  return true;
}

bool read_whole_file(const std::string& path, bool missing_is_empty, std::string& contents, std::string& error) {
  contents.clear();
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT && missing_is_empty) return true;
    error = describe("cannot open", path, errno);
    return false;
  }
  char buffer[8192];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = describe("cannot read", path, errno);
      return false;
    }
    if (got == 0) return true;
    contents.append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace game
