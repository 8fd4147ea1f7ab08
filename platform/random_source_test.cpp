// The random source: unbiased values below a bound from a scripted source,
// a failing or stuck source reported, and the system source delivering.
#include "platform/random_source.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace platform {
namespace {

// Gives the scripted bytes in order; fails once they are used up.
class ScriptedBytes : public RandomSource {
 public:
  explicit ScriptedBytes(std::vector<uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  // Consumes bytes as it goes: a request that runs out midway has already written and used up the
  // bytes before that point.
  bool fill(uint8_t* bytes, size_t length, std::string& error) override {
    for (size_t i = 0; i < length; ++i) {
      if (bytes_.empty()) {
        error = "scripted bytes used up";
        return false;
      }
      bytes[i] = bytes_.front();
      bytes_.pop_front();
    }
    return true;
  }
  size_t left() const { return bytes_.size(); }

 private:
  std::deque<uint8_t> bytes_;
};

// `name` becomes part of the test's name, so it must be unique and without spaces. `bytes_taken`
// counts the dropped bytes as well as the one used.
struct BelowCase {
  const char* name;
  uint32_t bound;
  std::vector<uint8_t> bytes;
  uint32_t value;
  size_t bytes_taken;
};

class UniformBelow : public testing::TestWithParam<BelowCase> {};

TEST_P(UniformBelow, DropsTheBytesOfTheIncompleteLastRun) {
  const BelowCase& c = GetParam();
  ScriptedBytes source(c.bytes);
  // Out of reach for each bound tested, so a success that left the value unwritten would show.
  uint32_t value = 999;
  std::string error;
  ASSERT_TRUE(uniform_below(source, c.bound, value, error)) << error;
  EXPECT_EQ(value, c.value);
  EXPECT_EQ(c.bytes.size() - source.left(), c.bytes_taken);
}

// With bound 60, 256 / 60 * 60 = 240 bytes are usable: DrawnAgainFrom240 drops 240 and 255, takes
// 121 % 60 = 1 and leaves 3 unread. Bound 256 drops nothing.
INSTANTIATE_TEST_SUITE_P(
    Bytes, UniformBelow,
    testing::Values(BelowCase{"Zero", 60, {0}, 0, 1}, BelowCase{"BelowTheBound", 60, {59}, 59, 1},
                    BelowCase{"Wraps", 60, {60, 7}, 0, 1},
                    BelowCase{"LastUsableByte", 60, {239}, 59, 1},  // 4 x 60 = 240 bytes are usable
                    BelowCase{"DrawnAgainFrom240", 60, {240, 255, 121, 3}, 1, 3},
                    BelowCase{"HundredthsLastUsable", 100, {199}, 99, 1},
                    BelowCase{"HundredthsDrawnAgainFrom200", 100, {200, 250, 42}, 42, 3},
                    BelowCase{"WholeByte", 256, {255}, 255, 1}, BelowCase{"One", 1, {255}, 0, 1}),
    [](const testing::TestParamInfo<BelowCase>& param_info) { return param_info.param.name; });

TEST(UniformBelow, AFailingOrStuckSourceIsAnError) {
  uint32_t value = 0;
  std::string error;
  ScriptedBytes empty({});
  EXPECT_FALSE(uniform_below(empty, 60, value, error));
  EXPECT_EQ(error, "scripted bytes used up");

  // For bound 100, 255 lies beyond the 200 usable bytes, so each draw is dropped. The script
  // outlasts the 64 draws allowed, so the error comes from that limit, with 936 bytes left, and
  // not from running out.
  ScriptedBytes stuck(std::vector<uint8_t>(1000, 0xFF));
  error.clear();
  EXPECT_FALSE(uniform_below(stuck, 100, value, error));
  EXPECT_NE(error.find("in a row"), std::string::npos) << error;
  EXPECT_LT(stuck.left(), 1000u);
}

TEST(SystemRandomSource, FillsEveryByteWithFreshValues) {
  SystemRandomSource source;
  std::vector<uint8_t> first(64, 0), second(64, 0);
  std::string error;
  ASSERT_TRUE(source.fill(first.data(), first.size(), error)) << error;
  ASSERT_TRUE(source.fill(second.data(), second.size(), error)) << error;
  // Two sound 64-byte fills match with odds of 1 in 2^512; fills that wrote nothing would both
  // still be zeros.
  EXPECT_NE(first, second);
  EXPECT_NE(first, std::vector<uint8_t>(64, 0));
}

}  // namespace
}  // namespace platform
