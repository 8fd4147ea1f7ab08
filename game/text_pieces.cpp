// Reading a text file in pieces of at most 79 bytes.
#include "game/text_pieces.h"

namespace game {

TextPieces::TextPieces(const std::string& path) : file_(path, std::ios::in | std::ios::binary) {}

bool TextPieces::next(std::string& piece) {
  piece.clear();
  if (!file_.is_open()) return false;
  std::streambuf* bytes = file_.rdbuf();
  while (piece.size() < kMostBytes) {
    const int byte = bytes->sbumpc();
    if (byte == std::char_traits<char>::eof()) break;
    piece.push_back(static_cast<char>(byte));
    if (byte == '\n') break;
  }
  return !piece.empty();
}

}  // namespace game
