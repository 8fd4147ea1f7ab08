// Opening and creating the files of a data directory that other local
// accounts may share: nothing planted under one of the door's names (a
// symlink, a FIFO, a device, a directory) is ever followed or opened.
//
//   std::string error;
//   platform::UniqueFd fd = open_data_file(config.path("player.dat"), O_RDONLY, error);
//   if (!fd.valid() && errno != ENOENT) ... error says what is there ...
//
//   platform::UniqueFd temp = create_new_file(config.path("play.tmp"), 0600, error);
//
// open_data_file never follows a symlink (O_NOFOLLOW) and opens nothing
// but a regular file: it looks the name up alone (O_PATH, which opens
// nothing), checks what it found by that descriptor, and only then opens
// that very file through it (/proc/self/fd; where there is no /proc, by the
// name again, never waiting, and checked to be the same file). The file
// checked and the file read are one and the same, so no name swapped in
// between can slip past it. The checks of a file opened, held
// or created take the status that came with its lookup or its creation,
// which a file system that asks its servers keeps, rather than asking them
// once more. create_new_file and
// create_unique_file only ever make a new file (O_EXCL, never through a
// symlink) and check that it is a regular file of the door's own user.
//
// A batch of work on the directory's files (a save) holds the directory
// open (DataDirectory) and passes its fd() as `directory`: each file is then
// reached by its name within the directory, and the directory's own path
// is looked up once, when it is opened, instead of at every call. On a
// shared file system that keeps no cache of names every lookup is a round
// trip to the servers. A path given together with a directory must name a
// file in that directory; with AT_FDCWD (the default) the path is used as
// it is.
//
// On failure the descriptor is invalid, errno says why (ENOENT: nothing is
// there) and `error` names the step and the path.
#ifndef TALVO_GAME_DATA_FILES_H_
#define TALVO_GAME_DATA_FILES_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace game {

// The directory that holds a file of the data directory, held open
// (read-only, as a directory) for the lifetime of the object.
class DataDirectory {
 public:
  // Opens the directory that holds `path_in_directory`. When it cannot be
  // opened, fd() is AT_FDCWD: every file is then reached by its path.
  explicit DataDirectory(const std::string& path_in_directory);
  DataDirectory(const DataDirectory&) = delete;
  DataDirectory& operator=(const DataDirectory&) = delete;

  int fd() const { return fd_.valid() ? fd_.get() : AT_FDCWD; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  platform::UniqueFd fd_;
};

// The name by which `path` is reached from `directory`: its last component
// when `directory` is a held directory, the whole path with AT_FDCWD. It
// points into `path`.
const char* name_from(int directory, const std::string& path);

// Opens an existing regular file with `flags` (O_RDONLY, O_RDWR, ...). The
// file's status, as the open found it, goes to `info` when it is given.
platform::UniqueFd open_data_file(const std::string& path, int flags, std::string& error,
                                  struct stat* info = nullptr, int directory = AT_FDCWD);

// Creates the file new with these permission bits (exactly: the umask does
// not take any away).
platform::UniqueFd create_new_file(const std::string& path, mode_t mode, std::string& error,
                                   int directory = AT_FDCWD);

// Creates a new file of a unique name: `pattern` ends in "XXXXXX", which is
// replaced in place by the name's unique part.
platform::UniqueFd create_unique_file(std::string& pattern, mode_t mode, std::string& error);

// True when nothing is at `path` or a regular file is: a name that a new
// file may be renamed onto. Otherwise `error` says what stands there.
bool may_replace(const std::string& path, std::string& error, int directory = AT_FDCWD);

// Holds the file at `path` that a new file is about to be renamed onto,
// without opening it for reading or writing (O_PATH: nothing planted there
// is ever opened, a FIFO or a device included). The rename then leaves the
// old file's blocks to be freed when `held` closes. True when nothing is at
// `path` (`held` stays invalid) or a regular file is (`held` refers to it,
// `permission_bits` are its own); otherwise false with `error` saying what
// stands there or why the name cannot be looked at.
bool hold_replaceable(const std::string& path, platform::UniqueFd& held, mode_t& permission_bits,
                      std::string& error, int directory = AT_FDCWD);

// The permission bits of the files that every node's door must open: the
// owner's and, when the data directory is shared with its group
// (group-writable), the group's too; never other users'. `directory`, when
// held, is the data directory itself.
mode_t shared_file_mode(const std::string& path_in_directory, int directory = AT_FDCWD);

// The directory that holds `path` ("." for a bare file name).
std::string directory_of(const std::string& path);

// Flushes the directory that holds `path` (`directory` itself when it is
// held), so that renames and removals in it survive a crash. False when it
// cannot be flushed.
bool flush_directory_of(const std::string& path, int directory = AT_FDCWD);

// The names of the entries of the directory at `directory_path` (`directory`
// when it is held, read from its start) that begin with `prefix`, in no
// particular order; none when the directory cannot be read.
std::vector<std::string> names_in_directory(const std::string& directory_path, std::string_view prefix,
                                            int directory = AT_FDCWD);

}  // namespace game

#endif  // TALVO_GAME_DATA_FILES_H_
