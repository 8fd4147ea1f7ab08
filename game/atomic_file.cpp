// Whole-file reads and replacement through temporary files and renames.
#include "game/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "game/background_close.h"
#include "game/data_files.h"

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

// Creates the temporary file new. A regular file under the temporary name
// is a leftover of a save that did not finish (the caller holds the
// exclusive lock, so no save is writing it) and is removed first; anything
// else there is left alone, and a file of a unique name beside it is used.
// `temp_path` becomes the name of the file created.
platform::UniqueFd create_temp(int directory, std::string& temp_path, mode_t mode, std::string& error) {
  platform::UniqueFd fd = create_new_file(temp_path, mode, error, directory);
  if (fd.valid() || errno != EEXIST) return fd;
  std::string planted;
  if (may_replace(temp_path, planted, directory)) {
    ::unlinkat(directory, name_from(directory, temp_path), 0);
    fd = create_new_file(temp_path, mode, error, directory);
    if (fd.valid() || errno != EEXIST) return fd;
    may_replace(temp_path, planted, directory);
  }
  if (!planted.empty()) std::cerr << "talvo: " << planted << "\n";
  temp_path += ".XXXXXX";
  return create_unique_file(temp_path, mode, error);
}

// Flushes and closes a temporary file. Returns 0 or the failing errno, with
// `step` naming what failed.
int flush_temp(platform::UniqueFd fd, const char*& step) {
  step = "cannot flush";
  if (::fsync(fd.get()) != 0) return errno;
  step = "cannot close";
  if (::close(fd.release()) != 0) return errno;
  return 0;
}

}  // namespace

FileReplacement::~FileReplacement() {
  for (const Pending& file : files_) ::unlinkat(directory_, name_from(directory_, file.temp_path), 0);
}

bool FileReplacement::add(const std::string& target_path, const std::string& temp_path, std::string_view contents,
                          std::string& error) {
  Pending file{target_path, temp_path, {}, {}};
  // The new file takes the target's permission bits; a first file is
  // readable by all and writable by the owner (and the group when the
  // directory is shared with it).
  mode_t mode = 0;
  if (!hold_replaceable(target_path, file.replaced, mode, error, directory_)) return false;
  if (!file.replaced.valid()) mode = shared_file_mode(target_path, directory_) | 0644;
  return add_file(std::move(file), mode, contents, error);
}

bool FileReplacement::add(const std::string& target_path, const std::string& temp_path, std::string_view contents,
                          std::string& error, platform::UniqueFd opened_target, mode_t permission_bits) {
  if (!opened_target.valid()) return add(target_path, temp_path, contents, error);
  return add_file({target_path, temp_path, {}, std::move(opened_target)}, permission_bits, contents, error);
}

bool FileReplacement::add_file(Pending file, mode_t mode, std::string_view contents, std::string& error) {
  file.fd = create_temp(directory_, file.temp_path, mode, error);
  if (!file.fd.valid()) return false;
  if (!write_all(file.fd.get(), contents)) {
    error = describe("cannot write", file.temp_path, errno);
    ::unlinkat(directory_, name_from(directory_, file.temp_path), 0);
    return false;
  }
  // Start the writeback now, so that the contents of every file of the
  // batch are on their way before the first flush waits, and one journal
  // commit can take them all.
  (void)::sync_file_range(file.fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  files_.push_back(std::move(file));
  return true;
}

size_t FileReplacement::commit(std::string& error, std::vector<platform::UniqueFd>* replaced_files) {
  // Every file is flushed before any is renamed, from the last added to
  // the first. Their writeback started in add(), the last file's last, so
  // the first flush waits for the latest of them and writes the metadata
  // they share (the inode table, the bitmaps, the directory's new entries)
  // once; the flushes of the earlier files then find little left but the
  // disk's cache to empty. One after the other on this thread costs less
  // than flushing them at once on two threads, which pays for a thread and
  // its wake-ups and still empties the cache once per file.
  struct Flushed {
    int failure = 0;
    const char* step = "";
  };
  std::vector<Flushed> flushed(files_.size());
  for (size_t i = files_.size(); i-- > 0;) flushed[i].failure = flush_temp(std::move(files_[i].fd), flushed[i].step);
  size_t in_order = 0;
  while (in_order < files_.size() && flushed[in_order].failure == 0) ++in_order;
  if (in_order < files_.size()) {
    error = describe(flushed[in_order].step, files_[in_order].temp_path, flushed[in_order].failure);
  }
  size_t renamed = 0;
  for (; renamed < in_order; ++renamed) {
    const Pending& file = files_[renamed];
    if (::renameat(directory_, name_from(directory_, file.temp_path), directory_,
                   name_from(directory_, file.target_path)) != 0) {
      error = describe("cannot rename onto", file.target_path, errno);
      break;
    }
  }
  // The new files are in place; flushing their directories makes the
  // renames last. A directory that cannot be flushed does not undo them.
  // A held directory holds them all.
  std::vector<std::string> directories;
  for (size_t i = 0; i < renamed; ++i) {
    std::string directory = directory_of(files_[i].target_path);
    if (std::find(directories.begin(), directories.end(), directory) != directories.end()) continue;
    if (!flush_directory_of(files_[i].target_path, directory_)) {
      std::cerr << "talvo: " << describe("cannot flush the directory", directory, errno) << "\n";
    }
    directories.push_back(std::move(directory));
    if (directory_ != AT_FDCWD) break;
  }
  // The files replaced are freed as their last descriptors close, which
  // may wait for the disk: that is left to the caller or to a thread, now
  // that the new files are in place.
  std::vector<platform::UniqueFd> replaced;
  for (size_t i = 0; i < renamed; ++i) {
    if (files_[i].replaced.valid()) replaced.push_back(std::move(files_[i].replaced));
  }
  if (replaced_files != nullptr) {
    for (platform::UniqueFd& file : replaced) replaced_files->push_back(std::move(file));
  } else {
    close_in_background(std::move(replaced));
  }
  files_.erase(files_.begin(), files_.begin() + static_cast<ptrdiff_t>(renamed));
  for (const Pending& file : files_) ::unlinkat(directory_, name_from(directory_, file.temp_path), 0);
  files_.clear();
  return renamed;
}

bool replace_file(const std::string& target_path, const std::string& temp_path, std::string_view contents,
                  std::string& error) {
  FileReplacement batch;
  return batch.add(target_path, temp_path, contents, error) && batch.commit(error) == 1;
}

bool read_whole_file(const std::string& path, bool missing_is_empty, std::string& contents, std::string& error,
                     size_t room_after, int directory) {
  contents.clear();
  struct stat info {};
  platform::UniqueFd fd = open_data_file(path, O_RDONLY, error, &info, directory);
  if (!fd.valid()) {
    if (errno == ENOENT && missing_is_empty) {
      error.clear();
      return true;
    }
    return false;
  }
  return read_open_file(fd.get(), info, path, contents, error, room_after);
}

bool read_open_file(int fd, const struct stat& info, const std::string& path, std::string& contents,
                    std::string& error, size_t room_after) {
  contents.clear();
  // The door's files are replaced whole, never written in place: one read
  // of the size the file had when it was opened takes it whole, and no
  // read beyond it looks for its end (on a shared file system that read
  // would ask the servers for the size again). A file that shrank
  // meanwhile is cut where it ends; one of no size (a size the system does
  // not know) is read on to its end.
  const size_t size = static_cast<size_t>(std::max<off_t>(info.st_size, 0));
  contents.reserve(size + room_after);
  contents.resize(size);
  size_t got = 0;
  char beyond[4096];
  while (size == 0 || got < size) {
    const bool into_contents = got < size;
    const ssize_t n = into_contents ? ::read(fd, contents.data() + got, size - got)
                                    : ::read(fd, beyond, sizeof beyond);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = describe("cannot read", path, errno);
      contents.clear();
      return false;
    }
    if (n == 0) break;
    if (!into_contents) contents.append(beyond, static_cast<size_t>(n));
    got += static_cast<size_t>(n);
  }
  contents.resize(got);
  return true;
}

}  // namespace game
