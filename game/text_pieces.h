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
// The file is open for the object's lifetime.
#ifndef TALVO_GAME_TEXT_PIECES_H_
#define TALVO_GAME_TEXT_PIECES_H_

#include <cstddef>
#include <fstream>
#include <string>

namespace game {

class TextPieces {
 public:
  static constexpr size_t kMostBytes = 79;

  explicit TextPieces(const std::string& path);

  bool is_open() const { return file_.is_open(); }
  // Reads the next piece into `piece`. False when the end of the file (or a
  // read error) came before any byte: the read that meets the end delivers
  // nothing.
  bool next(std::string& piece);

 private:
  std::ifstream file_;
};

}  // namespace game

#endif  // TALVO_GAME_TEXT_PIECES_H_
