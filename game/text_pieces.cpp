// Reading a text file in pieces of at most 79 bytes.
#include "game/text_pieces.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "game/data_files.h"

namespace game {

TextPieces::TextPieces(const std::string& path) {
  std::string error;
  file_ = open_data_file(path, O_RDONLY, error);
}

int TextPieces::next_byte() {
  if (taken_ == buffered_) {
    ssize_t got;
    do {
      got = ::read(file_.get(), buffer_, sizeof buffer_);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return -1;
    buffered_ = static_cast<size_t>(got);
    taken_ = 0;
  }
  // The cast keeps byte 0xFF as 255, apart from the -1 that marks the end.
  return static_cast<unsigned char>(buffer_[taken_++]);
}

// A line of 80 bytes and its line feed gives a piece of 79 bytes and one of 2. Bytes gathered
// before the end still go out as a last piece without a line feed.
bool TextPieces::next(std::string& piece) {
  piece.clear();
  if (!file_.valid()) return false;
  while (piece.size() < kMostBytes) {
    const int byte = next_byte();
    if (byte < 0) break;
    piece.push_back(static_cast<char>(byte));
    if (byte == '\n') break;
  }
  return !piece.empty();
}

}  // namespace game
