// Whole-file reads and replacement through a temporary file and a rename.
#include "game/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "game/data_files.h"
#include "platform/unique_fd.h"

namespace game {

namespace {

std::string describe(const char* step, const std::string& path, int error_number) {
  return std::string(step) + " " + path + ": " + std::strerror(error_number);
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

// The permission bits of the new file: the target's when it exists, else
// readable by all and writable by the owner (and the group when the
// directory is shared with it).
mode_t new_file_mode(const std::string& target_path) {
  struct stat target {};
  if (::lstat(target_path.c_str(), &target) == 0 && S_ISREG(target.st_mode)) return target.st_mode & 0777;
  return shared_file_mode(target_path) | 0644;
}

// Creates the temporary file new. A regular file under the temporary name
// is a leftover of a save that did not finish (the caller holds the
// exclusive lock, so no save is writing it) and is removed first; anything
// else there is left alone, and a file of a unique name beside it is used.
// `temp_path` becomes the name of the file created.
platform::UniqueFd create_temp(std::string& temp_path, mode_t mode, std::string& error) {
  platform::UniqueFd fd = create_new_file(temp_path, mode, error);
  if (fd.valid() || errno != EEXIST) return fd;
  std::string planted;
  if (may_replace(temp_path, planted)) {
    ::unlink(temp_path.c_str());
    fd = create_new_file(temp_path, mode, error);
    if (fd.valid() || errno != EEXIST) return fd;
    may_replace(temp_path, planted);
  }
  if (!planted.empty()) std::cerr << "talvo: " << planted << "\n";
  temp_path += ".XXXXXX";
  return create_unique_file(temp_path, mode, error);
}

// Writes and flushes the temporary file. Returns 0 or the failing errno,
// with `step` naming what failed.
int write_temp(platform::UniqueFd fd, std::string_view contents, const char*& step) {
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
  if (!may_replace(target_path, error)) return false;
  std::string temp = temp_path;
  platform::UniqueFd fd = create_temp(temp, new_file_mode(target_path), error);
  if (!fd.valid()) return false;
  const char* step = "";
  if (int failure = write_temp(std::move(fd), contents, step); failure != 0) {
    error = describe(step, temp, failure);
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), target_path.c_str()) != 0) {
    error = describe("cannot rename onto", target_path, errno);
    ::unlink(temp.c_str());
    return false;
  }
  // The new file is in place; flushing the directory makes the rename last.
  // A directory that cannot be flushed does not undo the replacement.
  (void)flush_directory_of(target_path);
  return true;
}

bool read_whole_file(const std::string& path, bool missing_is_empty, std::string& contents, std::string& error) {
  contents.clear();
  platform::UniqueFd fd = open_data_file(path, O_RDONLY, error);
  if (!fd.valid()) {
    if (errno == ENOENT && missing_is_empty) {
      error.clear();
      return true;
    }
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
