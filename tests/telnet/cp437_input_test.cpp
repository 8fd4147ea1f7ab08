// A UTF-8 terminal's line turned into the door's code page 437.
#include "host/terminal/cp437_input.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8ToCp437, Table) {
  host::Utf8ToCp437 convert;
  struct Case {
    std::string utf8;
    std::string cp437;
  } cases[] = {
      {"Ann Example", "Ann Example"},
      {"caf\xc3\xa9", "caf\x82"},                      // e acute
      {"\xe2\x96\x91\xe2\x95\x94", "\xb0\xc9"},        // light shade, double corner
      {"\xc2\xa0", "\xff"},                            // no-break space
      {"\xe2\x82\xac" "5", "?5"},                      // the euro sign is not in CP437
      {"\xf0\x9f\x82\xa1", "?"},                       // a playing card: four bytes, one '?'
      {"a\xc3", "a?"},                                 // cut short at the end
      {"\xc3(x", "?(x"},                               // a lead byte without its follower
      {"\xa9z", "?z"},                                 // a lone continuation byte
  };
  for (const Case& c : cases) EXPECT_EQ(convert.convert(c.utf8), c.cp437) << c.utf8;
}

}  // namespace
