// A text file of the data directory read the way the door reads every text
// file: opened in binary mode and taken in pieces of at most 79 bytes, each
// piece running up to and including the next line feed. A longer line
// arrives as several pieces; each piece keeps the file's own line end.
//
//   TextPieces file(door.config.path("rules.fil"));
//   if (!file.is_open()) ...;
//   std::string piece;
//   while (file.next(piece)) send(piece);
//
// The file is open for the object's lifetime. A name that is no regular
// file (a symlink, FIFO, device or directory: data_files.h) is never read:
// is_open() is false, as for a missing file.
#ifndef TALVO_GAME_TEXT_PIECES_H_
#define TALVO_GAME_TEXT_PIECES_H_

#include <cstddef>
#include <string>

#include "platform/unique_fd.h"

namespace game {

class TextPieces {
 public:
  static constexpr size_t kMostBytes = 79;

  explicit TextPieces(const std::string& path);

  bool is_open() const { return file_.valid(); }
  // Reads the next piece into `piece`. False when the end of the file (or a
  // read error) came before any byte: the read that meets the end delivers
  // nothing.
  bool next(std::string& piece);

 private:
  // The next byte, or -1 at the end of the file or on a read error.
  int next_byte();

  platform::UniqueFd file_;
  char buffer_[4096];
  size_t buffered_ = 0;
  size_t taken_ = 0;
};

}  // namespace game

#endif  // TALVO_GAME_TEXT_PIECES_H_
