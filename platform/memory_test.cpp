/*
 * Checks far address arithmetic, byte order, bounds and text limits. Each test of the space builds
 * its own zeroed Memory, so they share no state and can run in any order.
 */
#include "platform/memory.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(FarAddress, LinearAndPackedForms) {
  // The offset comes first: this is 1234:0010, and 0x12340 + 0x10 = 0x12350.
  FarAddress a{0x0010, 0x1234};
  EXPECT_EQ(a.linear(), 0x12350u);
  EXPECT_EQ(a.packed(), 0x12340010u);
  EXPECT_EQ(FarAddress::unpack(0x12340010u), a);
  // Compared by linear address because from_linear gives 1235:0000, a different pair for the same
  // byte.
  EXPECT_EQ(FarAddress::from_linear(0x12350).linear(), 0x12350u);
  // Moving past the end of the offset renormalises instead of wrapping.
  EXPECT_EQ(FarAddress({0xFFF0, 0x1000}).plus(0x20).linear(), 0x1000u * 16 + 0xFFF0 + 0x20);
}

TEST(Memory, FieldsAreLittleEndian) {
  Memory memory;
  memory.write32(0x100, 0x11223344);
  EXPECT_EQ(memory.read8(0x100), 0x44);
  EXPECT_EQ(memory.read16(0x102), 0x1122);
  memory.write_far(FarAddress{0x200, 0}, FarAddress{0x5678, 0x9ABC});
  EXPECT_EQ(memory.read16(0x200), 0x5678);
  EXPECT_EQ(memory.read16(0x202), 0x9ABC);
}

TEST(Memory, AccessOutsideTheSpaceThrows) {
  Memory memory;
  EXPECT_NO_THROW(memory.read8(kMemorySize - 1));
  EXPECT_THROW(memory.read8(kMemorySize), MemoryError);
  EXPECT_THROW(memory.read16(kMemorySize - 1), MemoryError);
  // Three bytes are left here, one short of the four needed.
  EXPECT_THROW(memory.write32(kMemorySize - 3, 0), MemoryError);
  EXPECT_THROW(memory.fill(kMemorySize - 2, 0, 3), MemoryError);
  // The highest far address, FFFF:FFFF, lies inside the space.
  EXPECT_NO_THROW(memory.read8(FarAddress{0xFFFF, 0xFFFF}));
}

TEST(Memory, TextsStopAtTheirNulOrTheLimit) {
  Memory memory;
  memory.write_text(0x300, "Talvo");
  EXPECT_EQ(memory.read_text(0x300, 100), "Talvo");
  EXPECT_EQ(memory.read_text(0x300, 3), "Tal");
  // Fills up to the last byte, since the zeroed space would otherwise supply a NUL.
  memory.fill(kMemorySize - 4, 'x', 4);
  EXPECT_EQ(memory.read_text(kMemorySize - 4, 100), "xxxx");  // no NUL before the end: cut there
}

}  // namespace
}  // namespace platform
