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
// Several files that go together are replaced as one batch, so that they
// reach the disk together (one journal commit for all their contents where
// the file system allows, one flush of the directory for all the renames):
//
//   FileReplacement batch;
//   if (!batch.add(player_path, player_temp, players, error)) ... nothing added
//   batch.add(list_path, list_temp, list, list_error);  // may fail alone
//   size_t in_place = batch.commit(error);  // the first `in_place` files
//
// The new contents go into a temporary file, created new (data_files.h: a
// regular file left by a crash is removed first, so it adds nothing; a
// symlink, FIFO or anything else planted there is left alone and a file of
// a unique name beside it is used instead). Every file of the batch is
// flushed to disk before any of them is renamed over its target, in the
// order added; the directory is flushed last so the renames themselves
// survive a crash. A crash at any point leaves each target old or new,
// whole. The target is never deleted first, and a target that is no regular
// file is never replaced. A new file takes the target's permission bits
// when the target exists.
//
// The file a rename replaces is held open across the rename: freeing its
// blocks can wait for the disk, and the caller need not. Once the batch is
// in place the held files go to the caller when it asks for them (it
// closes them when it suits it, say when its work is done), or else to a
// thread that closes them (background_close.h). A caller that has the
// target open already, because it read the old contents from it, hands
// that descriptor over instead, and the target's name is not looked up
// again:
//
//   struct stat info;
//   platform::UniqueFd old = open_data_file(path, O_RDONLY, error, &info, directory.fd());
//   read_open_file(old.get(), info, path, bytes, error);
//   ...
//   batch.add(path, temp, next, error, std::move(old), info.st_mode & 0777);
//
// A batch made with a held directory (data_files.h: FileReplacement
// batch(directory.fd())) reaches every file by its name within that
// directory, and flushes it once; the files added must then all be in it.
//
// Reads never follow a symlink nor read a FIFO, device or directory: such
// a name fails to read with `error` saying what stands there. The file is
// read into one buffer sized from the file itself, with room for
// `room_after` more bytes so that a caller that adds a little does not copy
// it all.
//
// The caller serialises writers (DataLock, exclusive): the temporary name is
// shared by every node.
#ifndef TALVO_GAME_ATOMIC_FILE_H_
#define TALVO_GAME_ATOMIC_FILE_H_

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace game {

class FileReplacement {
 public:
  // The files added are reached by their paths, or by their names within
  // `directory` when it is a held directory (DataDirectory::fd()).
  explicit FileReplacement(int directory = AT_FDCWD) : directory_(directory) {}
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  // Removes the temporary files that were not renamed.
  ~FileReplacement();

  // Writes `contents` into a new temporary file for `target_path` and
  // starts writing it to disk. False with `error` set when the target may
  // not be replaced or the file cannot be written: nothing is added.
  bool add(const std::string& target_path, const std::string& temp_path, std::string_view contents,
           std::string& error);
  // The same for a target that the caller holds open (`opened_target`, a
  // regular file opened by open_data_file) with `permission_bits` its own:
  // that file is the one held across the rename. An invalid descriptor (no
  // target was there when the caller looked) is the plain add() above.
  bool add(const std::string& target_path, const std::string& temp_path, std::string_view contents,
           std::string& error, platform::UniqueFd opened_target, mode_t permission_bits);

  // Flushes every added file, renames each over its target in the order
  // added and flushes their directory once. Returns how many files, from
  // the first added, are in place: a file that cannot be flushed or renamed
  // stops the renames there (it and the later ones keep their old
  // contents), with `error` naming the step and the path. The files that
  // the renames replaced are appended to `replaced_files` when it is given,
  // and closed on a thread of their own otherwise.
  size_t commit(std::string& error, std::vector<platform::UniqueFd>* replaced_files = nullptr);

  // The files added and not yet committed.
  size_t size() const { return files_.size(); }
  // The directory given at construction (AT_FDCWD: none).
  int directory() const { return directory_; }

 private:
  struct Pending {
    std::string target_path;
    std::string temp_path;  // the name actually created
    platform::UniqueFd fd;
    platform::UniqueFd replaced;  // the target's file as it stood, held
  };
  bool add_file(Pending file, mode_t mode, std::string_view contents, std::string& error);

  int directory_;
  std::vector<Pending> files_;
};

// Returns true when the target holds `contents`. On false the target is as
// it was, the temporary file is removed where possible, and `error` names
// the step and the path that failed.
bool replace_file(const std::string& target_path, const std::string& temp_path, std::string_view contents,
                  std::string& error);

// Reads a whole file. Returns false with `error` set when it cannot be read;
// a file that does not exist is read as empty when `missing_is_empty`.
// `directory`, when held, is the directory that holds `path`.
bool read_whole_file(const std::string& path, bool missing_is_empty, std::string& contents, std::string& error,
                     size_t room_after = 0, int directory = AT_FDCWD);

// The same from a file open at its start, `info` its status (open_data_file
// gives both); `path` names it in `error`.
bool read_open_file(int fd, const struct stat& info, const std::string& path, std::string& contents,
                    std::string& error, size_t room_after = 0);

}  // namespace game

#endif  // TALVO_GAME_ATOMIC_FILE_H_
