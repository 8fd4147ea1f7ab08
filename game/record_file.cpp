// Reading one fixed-size record of a data file.
#include "game/record_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "game/data_files.h"

namespace game {

// Repeats pread at an explicit offset until the record is full, so short reads and EINTR resume
// where they stopped; a false return may leave bytes partly filled.
bool read_record(const std::string& path, uint64_t index, size_t size, uint8_t* bytes) {
  std::string error;
  platform::UniqueFd file = open_data_file(path, O_RDONLY, error);
  // The + 1 avoids dividing by zero, and index * size stays within off_t.
  if (!file.valid() || index > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) / (size + 1)) return false;
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(file.get(), bytes + got, size - got, static_cast<off_t>(index * size + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace game
