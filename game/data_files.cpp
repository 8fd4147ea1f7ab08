// Safe opening and creation of the data directory's files.
#include "game/data_files.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/sysmacros.h>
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

// The status of an open file (or one held by O_PATH) as the system knows
// it. Opening or creating a file looks its name up first, and that answer
// brings the file's attributes: a file system that asks its servers keeps
// them, and they are taken as they are (AT_STATX_DONT_SYNC) instead of
// asking once more; a local file system always has them. The type of a
// file never changes, so what is told of it is exact.
bool status_of(int fd, struct stat& info) {
  struct statx status {};
  constexpr unsigned kNeeded = STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO | STATX_SIZE;
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_BASIC_STATS, &status) != 0 ||
      (status.stx_mask & kNeeded) != kNeeded) {
    return ::fstat(fd, &info) == 0;
  }
  info = {};
  info.st_dev = makedev(status.stx_dev_major, status.stx_dev_minor);
  info.st_ino = status.stx_ino;
  info.st_mode = status.stx_mode;
  info.st_nlink = status.stx_nlink;
  info.st_uid = status.stx_uid;
  info.st_gid = status.stx_gid;
  info.st_rdev = makedev(status.stx_rdev_major, status.stx_rdev_minor);
  info.st_size = static_cast<off_t>(status.stx_size);
  info.st_blksize = static_cast<blksize_t>(status.stx_blksize);
  info.st_blocks = static_cast<blkcnt_t>(status.stx_blocks);
  info.st_atim = {status.stx_atime.tv_sec, status.stx_atime.tv_nsec};
  info.st_mtim = {status.stx_mtime.tv_sec, status.stx_mtime.tv_nsec};
  info.st_ctim = {status.stx_ctime.tv_sec, status.stx_ctime.tv_nsec};
  return true;
}

// A file the door has just created: a regular file of its own user. Its
// permission bits become exactly `mode`; they are changed only when the
// umask took some away.
bool finish_check(int fd, const std::string& path, mode_t mode, std::string& error) {
  struct stat info {};
  if (!status_of(fd, info)) {
    error = describe("cannot check", path, errno);
    return false;
  }
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    error = path + " is not a regular file of this user after its creation: left alone";
    errno = EEXIST;
    return false;
  }
  if ((info.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) {
    error = describe("cannot set the permissions of", path, errno);
    return false;
  }
  return true;
}

// Takes a descriptor of a file just created (or -1 with errno), checks it
// and sets its exact permission bits.
platform::UniqueFd finish_created(int created, const std::string& path, mode_t mode, std::string& error) {
  platform::UniqueFd fd(created);
  if (!fd.valid()) {
    const int failure = errno;
    error = describe("cannot create", path, failure);
    errno = failure;
    return {};
  }
  if (!finish_check(fd.get(), path, mode, error)) return {};
  return fd;
}

}  // namespace

DataDirectory::DataDirectory(const std::string& path_in_directory)
    : path_(directory_of(path_in_directory)),
      fd_(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

const char* name_from(int directory, const std::string& path) {
  if (directory == AT_FDCWD) return path.c_str();
  const size_t slash = path.rfind('/');
  return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

platform::UniqueFd open_data_file(const std::string& path, int flags, std::string& error, struct stat* info,
                                  int directory) {
  const char* name = name_from(directory, path);
  // First the name alone (O_PATH: a lookup, no open of what it names, so a
  // FIFO or a device planted there is never opened), then the file it
  // found, checked, is opened through that descriptor.
  platform::UniqueFd found(::openat(directory, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!found.valid()) {
    const int failure = errno;
    error = describe("cannot open", path, failure);
    errno = failure;
    return {};
  }
  struct stat opened {};
  if (!status_of(found.get(), opened)) {
    const int failure = errno;
    error = describe("cannot check", path, failure);
    errno = failure;
    return {};
  }
  if (!S_ISREG(opened.st_mode)) {  // a symlink itself (O_NOFOLLOW), a FIFO, a device, a directory
    error = not_regular(path, opened.st_mode);
    errno = EINVAL;
    return {};
  }
  // The same file, opened: through /proc's link of the descriptor, which
  // reaches the file itself and looks up no name again.
  const std::string self = "/proc/self/fd/" + std::to_string(found.get());
  platform::UniqueFd fd(::open(self.c_str(), (flags & ~O_CREAT) | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid() && errno == ENOENT) {
    // No /proc here: by the name again, never followed and never waiting,
    // then checked to be the file that was found.
    fd.reset(::openat(directory, name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat again {};
    if (fd.valid() && (!status_of(fd.get(), again) || again.st_ino != opened.st_ino || again.st_dev != opened.st_dev)) {
      error = path + " was replaced while it was opened";
      errno = EAGAIN;
      return {};
    }
    if (fd.valid()) (void)::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  }
  if (!fd.valid()) {
    const int failure = errno;
    error = describe("cannot open", path, failure);
    errno = failure;
    return {};
  }
  if (info != nullptr) *info = opened;
  return fd;
}

platform::UniqueFd create_new_file(const std::string& path, mode_t mode, std::string& error, int directory) {
  return finish_created(::openat(directory, name_from(directory, path),
                                 O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode),
                        path, mode, error);
}

platform::UniqueFd create_unique_file(std::string& pattern, mode_t mode, std::string& error) {
  // The pattern must end in six X's; they are overwritten with the name created, which is how the
  // caller learns it.
  return finish_created(::mkostemp(pattern.data(), O_CLOEXEC), pattern, mode, error);
}

bool may_replace(const std::string& path, std::string& error, int directory) {
  struct stat named {};
  if (::fstatat(directory, name_from(directory, path), &named, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (S_ISREG(named.st_mode)) return true;
  error = not_regular(path, named.st_mode);
  return false;
}

bool hold_replaceable(const std::string& path, platform::UniqueFd& held, mode_t& permission_bits,
                      std::string& error, int directory) {
  held.reset(::openat(directory, name_from(directory, path), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!held.valid()) {
    if (errno == ENOENT) return true;
    error = describe("cannot look at", path, errno);
    return false;
  }
  struct stat named {};
  if (!status_of(held.get(), named)) {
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

mode_t shared_file_mode(const std::string& path_in_directory, int directory) {
  struct stat info {};
  const bool known = directory != AT_FDCWD ? ::fstat(directory, &info) == 0
                                           : ::stat(directory_of(path_in_directory).c_str(), &info) == 0;
  return known && (info.st_mode & S_IWGRP) != 0 ? 0660 : 0600;
}

std::string directory_of(const std::string& path) {
  std::string parent = std::filesystem::path(path).parent_path().string();
  // A bare "player.dat" has an empty parent, which could not be opened as a directory.
  return parent.empty() ? "." : parent;
}

bool flush_directory_of(const std::string& path, int directory) {
  if (directory != AT_FDCWD) return ::fsync(directory) == 0;
  platform::UniqueFd opened(::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return opened.valid() && ::fsync(opened.get()) == 0;
}

std::vector<std::string> names_in_directory(const std::string& directory_path, std::string_view prefix,
                                            int directory) {
  std::vector<std::string> names;
  if (directory == AT_FDCWD) {
    DIR* opened = ::opendir(directory_path.c_str());
    if (opened == nullptr) return names;
    while (const dirent* entry = ::readdir(opened)) {
      if (std::string_view(entry->d_name).starts_with(prefix)) names.emplace_back(entry->d_name);
    }
    ::closedir(opened);
    return names;
  }
  // The held descriptor is read as the kernel gives its entries, without
  // the stat of the directory that opendir() makes first; a file system
  // that asks its servers gives a page of them at a time.
  if (::lseek(directory, 0, SEEK_SET) != 0) return names;
  alignas(dirent64) char buffer[8192];
  for (;;) {
    const ssize_t got = ::getdents64(directory, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      if (std::string_view(entry->d_name).starts_with(prefix)) names.emplace_back(entry->d_name);
      at += entry->d_reclen;
    }
  }
  return names;
}

}  // namespace game
