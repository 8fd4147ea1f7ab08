#include "platform/random_source.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/unique_fd.h"

namespace platform {

namespace {

// Rejected draws in a row after which a source counts as stuck: a sound
// source rejects at most 56 of 256 bytes here, so 64 in a row is (56/256)^64.
constexpr int kMostRejections = 64;

std::string failure(const char* what, int error_number) { return std::string(what) + ": " + std::strerror(error_number); }

bool fill_from_device(uint8_t* bytes, size_t length, std::string& error) {
  UniqueFd device(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!device.valid()) {
    error = failure("/dev/urandom", errno);
    return false;
  }
  while (length > 0) {
    const ssize_t got = ::read(device.get(), bytes, length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error = got == 0 ? "/dev/urandom: end of file" : failure("/dev/urandom", errno);
      return false;
    }
    bytes += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

bool SystemRandomSource::fill(uint8_t* bytes, size_t length, std::string& error) {
  while (length > 0) {
    const ssize_t got = ::getrandom(bytes, length, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == ENOSYS) return fill_from_device(bytes, length, error);
    if (got <= 0) {
      error = got == 0 ? "getrandom: no bytes" : failure("getrandom", errno);
      return false;
    }
    bytes += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

bool uniform_below(RandomSource& source, uint32_t bound, uint32_t& value, std::string& error) {
  // The largest multiple of `bound` that a byte can reach: bytes from there
  // on would favour the low values.
  const uint32_t usable = 256 / bound * bound;
  for (int draw = 0; draw < kMostRejections; ++draw) {
    uint8_t byte = 0;
    if (!source.fill(&byte, 1, error)) return false;
    if (byte < usable) {
      value = byte % bound;
      return true;
    }
  }
  error = "the random source gave " + std::to_string(kMostRejections) + " bytes in a row of " +
          std::to_string(usable) + " or more";
  return false;
}

}  // namespace platform
