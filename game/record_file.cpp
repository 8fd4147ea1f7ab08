// Reading one fixed-size record of a data file.
#include "game/record_file.h"

#include <fstream>

namespace game {

bool read_record(const std::string& path, uint64_t index, size_t size, uint8_t* bytes) {
  std::ifstream file(path, std::ios::in | std::ios::binary);
  if (!file) return false;
  file.seekg(static_cast<std::streamoff>(index * size));
  file.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(size));
  return file.gcount() == static_cast<std::streamsize>(size);
}

}  // namespace game
