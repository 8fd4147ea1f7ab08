// The random bytes a door can ask its machine for: the system's random
// source (getrandom(2), or /dev/urandom on a kernel without it), or a
// source of the test's own.
//
//   uint32_t second = 0;
//   std::string error;
//   if (!platform::uniform_below(machine.random(), 60, second, error)) {
//     ...  // `error` says what failed, e.g. "getrandom: Function not implemented"
//   }
//
// uniform_below() draws without bias: a byte that falls into the incomplete
// last run of `bound` values is dropped and drawn again.
#ifndef TALVO_PLATFORM_RANDOM_SOURCE_H_
#define TALVO_PLATFORM_RANDOM_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills all `length` bytes, or returns false with `error` set.
  virtual bool fill(uint8_t* bytes, size_t length, std::string& error) = 0;
};

class SystemRandomSource : public RandomSource {
 public:
  bool fill(uint8_t* bytes, size_t length, std::string& error) override;
};

// A value from 0 to bound - 1, each equally likely; `bound` is 1 to 256.
// False with `error` set when the source fails, or when it gives nothing
// usable in many draws in a row (a stuck source, which a sound one is not
// once in the life of the universe).
bool uniform_below(RandomSource& source, uint32_t bound, uint32_t& value, std::string& error);

}  // namespace platform

#endif  // TALVO_PLATFORM_RANDOM_SOURCE_H_
