// Whole-file reads and whole-file replacement for the files of the data
// directory that the door rewrites ("player.dat", "topten.lst"): a reader on
// another node, or the next visit after a crash, sees either the old file or
// the new one, whole.
//
//   std::string error;
//   if (!replace_file(config.path("player.dat"), config.path("play.tmp"),
//                     bytes, error)) {
//     ... the old file is untouched; `error` says what failed and where ...
//   }
//
// The new contents go into the temporary file, created new (data_files.h: a
// regular file left by a crash is removed first, so it adds nothing; a
// symlink, FIFO or anything else planted there is left alone and a file of
// a unique name beside it is used instead), which is flushed to disk and
// then renamed over the target; the directory is flushed last so the rename
// itself survives a crash. The target is never deleted first, and a target
// that is no regular file is never replaced. A new file takes the target's
// permission bits when the target exists.
//
// Reads never follow a symlink nor open a FIFO, device or directory: such a
// name fails to read with `error` saying what stands there.
//
// The caller serialises writers (DataLock, exclusive): the temporary name is
// shared by every node.
#ifndef TALVO_GAME_ATOMIC_FILE_H_
#define TALVO_GAME_ATOMIC_FILE_H_

#include <string>
#include <string_view>

namespace game {

// Returns true when the target holds `contents`. On false the target is as
// it was, the temporary file is removed where possible, and `error` names
// the step and the path that failed.
bool replace_file(const std::string& target_path, const std::string& temp_path, std::string_view contents,
                  std::string& error);

// Reads a whole file. Returns false with `error` set when it cannot be read;
// a file that does not exist is read as empty when `missing_is_empty`.
bool read_whole_file(const std::string& path, bool missing_is_empty, std::string& contents, std::string& error);

}  // namespace game

#endif  // TALVO_GAME_ATOMIC_FILE_H_
