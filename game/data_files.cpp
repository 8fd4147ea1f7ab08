// Safe opening and creation of the data directory's files.
#include "game/data_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace game {

namespace {

// Opens, creates and vets files by name so that a symlink, FIFO, device or directory found there
// is refused instead of followed or waited on. Opening compares what the name showed with what the
// descriptor holds, while both ways of creating end in finish_created. Failures give an invalid
// descriptor or false. Where errno is meant to reach the caller, it is saved before the message is
// built and restored after, since building strings can change it.
std::string describe(const char* step, const std::string& path, int error_number) {
  return std::string(step) + " " + path + ": " + std::strerror(error_number);
}

const char* kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

std::string not_regular(const std::string& path, mode_t mode) {
  return path + " is " + kind_of(mode) + ", not a regular file: left alone";
}

// A file the door has just created: a regular file of its own user.
bool check_created(int fd, const std::string& path, std::string& error) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = describe("cannot check", path, errno);
    return false;
  }
  // The effective user is compared because it is the one that owns files this process creates.
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    error = path + " is not a regular file of this user after its creation: left alone";
    errno = EEXIST;
    return false;
  }
  return true;
}

// Takes a descriptor of a file just created (or -1 with errno), checks it
// and sets its exact permission bits.
platform::UniqueFd finish_created(int created, const std::string& path, mode_t mode, std::string& error) {
  // Owned from the start, so each early return below closes the descriptor.
  platform::UniqueFd fd(created);
  if (!fd.valid()) {
    const int failure = errno;
    error = describe("cannot create", path, failure);
    errno = failure;
    return {};
  }
  if (!check_created(fd.get(), path, error)) return {};
  // The mode given at creation is cut by the umask, and mkostemp takes none: 0660 under umask 022
  // would stay 0640 without this call.
  if (::fchmod(fd.get(), mode) != 0) {
    error = describe("cannot set the permissions of", path, errno);
    return {};
  }
  return fd;
}

}  // namespace

platform::UniqueFd open_data_file(const std::string& path, int flags, std::string& error) {
  struct stat named {};
  // Looks at the name before opening it, since merely opening a device can have effects.
  if (::lstat(path.c_str(), &named) != 0) {
    const int failure = errno;
    error = describe("cannot open", path, failure);
    errno = failure;
    return {};
  }
  if (!S_ISREG(named.st_mode)) {
    error = not_regular(path, named.st_mode);
    errno = EINVAL;
    return {};
  }
  // The name can change after the lstat: O_NOFOLLOW then refuses a link, and O_NONBLOCK keeps a
  // FIFO from hanging the open.
  platform::UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    const int failure = errno;
    error = describe("cannot open", path, failure);
    errno = failure;
    return {};
  }
  struct stat opened {};
  // Device and inode must both match, so even another regular file renamed into place in between
  // is refused.
  if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev ||
      opened.st_ino != named.st_ino) {
    error = path + " changed while it was opened: left alone";
    errno = EINVAL;
    return {};
  }
  // Regular files never block; the flag only kept the open from doing so.
  (void)::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

platform::UniqueFd create_new_file(const std::string& path, mode_t mode, std::string& error) {
  // O_EXCL fails with EEXIST when anything has the name, a dangling symlink included.
  return finish_created(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode),
                        path, mode, error);
}

platform::UniqueFd create_unique_file(std::string& pattern, mode_t mode, std::string& error) {
  // The pattern must end in six X's; they are overwritten with the name created, which is how the
  // caller learns it.
  return finish_created(::mkostemp(pattern.data(), O_CLOEXEC), pattern, mode, error);
}

bool may_replace(const std::string& path, std::string& error) {
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0) return errno == ENOENT;
  if (S_ISREG(named.st_mode)) return true;
  error = not_regular(path, named.st_mode);
  return false;
}

bool hold_replaceable(const std::string& path, platform::UniqueFd& held, mode_t& permission_bits,
                      std::string& error) {
  // O_PATH with O_NOFOLLOW yields a handle on the name itself, even a symlink or FIFO, without
  // opening it for reading or needing read permission.
  held.reset(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!held.valid()) {
    // A missing target counts as success with `held` invalid and `permission_bits` untouched, so
    // the caller must have set a default.
    if (errno == ENOENT) return true;
    error = describe("cannot look at", path, errno);
    return false;
  }
  struct stat named {};
  if (::fstat(held.get(), &named) != 0) {
    error = describe("cannot look at", path, errno);
    held.reset();
    return false;
  }
  if (!S_ISREG(named.st_mode)) {
    error = not_regular(path, named.st_mode);
    held.reset();
    return false;
  }
  permission_bits = named.st_mode & 0777;
  return true;
}

mode_t shared_file_mode(const std::string& path_in_directory) {
  struct stat directory {};
  // A directory of mode 0770 gives 0660, one of 0755 gives 0600; a directory that cannot be
  // examined also gives 0600.
  const bool group_shares =
      ::stat(directory_of(path_in_directory).c_str(), &directory) == 0 && (directory.st_mode & S_IWGRP) != 0;
  return group_shares ? 0660 : 0600;
}

std::string directory_of(const std::string& path) {
  std::string parent = std::filesystem::path(path).parent_path().string();
  // A bare "player.dat" has an empty parent, which could not be opened as a directory.
  return parent.empty() ? "." : parent;
}

bool flush_directory_of(const std::string& path) {
  platform::UniqueFd directory(::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return directory.valid() && ::fsync(directory.get()) == 0;
}

}  // namespace game
