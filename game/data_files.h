// Opening and creating the files of a data directory that other local
// accounts may share: nothing planted under one of the door's names (a
// symlink, a FIFO, a device, a directory) is ever followed, opened or
// written through.
//
//   std::string error;
//   platform::UniqueFd fd = open_data_file(config.path("player.dat"), O_RDONLY, error);
//   if (!fd.valid() && errno != ENOENT) ... error says what is there ...
//
//   platform::UniqueFd temp = create_new_file(config.path("play.tmp"), 0600, error);
//
// open_data_file looks at the name without following it first, so a FIFO
// or a device is never opened at all (an open could block or act on the
// device); the file that is opened is checked again by its descriptor, so a
// name swapped in between is caught too. create_new_file and
// create_unique_file only ever make a new file (O_EXCL, never through a
// symlink) and check that it is a regular file of the door's own user.
//
// On failure the descriptor is invalid, errno says why (ENOENT: nothing is
// there) and `error` names the step and the path.
#ifndef TALVO_GAME_DATA_FILES_H_
#define TALVO_GAME_DATA_FILES_H_

#include <sys/types.h>

#include <string>

#include "platform/unique_fd.h"

namespace game {

// Opens an existing regular file with `flags` (O_RDONLY, O_RDWR, ...).
platform::UniqueFd open_data_file(const std::string& path, int flags, std::string& error);

// Creates the file new with these permission bits (exactly: the umask does
// not take any away).
platform::UniqueFd create_new_file(const std::string& path, mode_t mode, std::string& error);

// Creates a new file of a unique name: `pattern` ends in "XXXXXX", which is
// replaced in place by the name's unique part.
platform::UniqueFd create_unique_file(std::string& pattern, mode_t mode, std::string& error);

// True when nothing is at `path` or a regular file is: a name that a new
// file may be renamed onto. Otherwise `error` says what stands there.
bool may_replace(const std::string& path, std::string& error);

// Holds the file at `path` that a new file is about to be renamed onto,
// without opening it for reading or writing (O_PATH: nothing planted there
// is ever opened, a FIFO or a device included). The rename then leaves the
// old file's blocks to be freed when `held` closes. True when nothing is at
// `path` (`held` stays invalid) or a regular file is (`held` refers to it,
// `permission_bits` are its own); otherwise false with `error` saying what
// stands there or why the name cannot be looked at.
bool hold_replaceable(const std::string& path, platform::UniqueFd& held, mode_t& permission_bits,
                      std::string& error);

// The permission bits of the files that every node's door must open: the
// owner's and, when the data directory is shared with its group
// (group-writable), the group's too; never other users'.
mode_t shared_file_mode(const std::string& path_in_directory);

// The directory that holds `path` ("." for a bare file name).
std::string directory_of(const std::string& path);

// Flushes the directory that holds `path`, so that renames and removals in
// it survive a crash. False when it cannot be flushed.
bool flush_directory_of(const std::string& path);

}  // namespace game

#endif  // TALVO_GAME_DATA_FILES_H_
