// The text of "topten.lst", byte for byte against files written by hand.
#include "game/top_ten.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace game {
namespace {

std::string expected_file(const std::string& name) {
  std::ifstream in(std::string(TALVO_GAME_TESTDATA) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// `count` records in standings order: a few names of interest first (a
// 5-character one, one of 31 characters, a negative balance), then filler.
std::string player_file(int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) {
    PlayerRecord record;
    std::string name = i == 0   ? "Ann E"
                       : i == 1 ? "Bartholomew Quincy Fitzgerald-J"
                       : i == 2 ? "Cy"
                                : "Player " + std::to_string(i + 1);
    std::memcpy(record.name, name.data(), name.size());
    if (i == 0) record.name[30] = 'X';  // bytes behind the NUL are never shown
    record.balance = i == 2 ? -1234 : 100000 - 1000 * i;
    if (i == 1) record.balance = 2147483647;
    record.hands_played = static_cast<int16_t>(i == 0 ? 32767 : 10 + i);
    uint8_t encoded[PlayerRecord::kSize];
    record.encode(encoded);
    bytes.append(reinterpret_cast<const char*>(encoded), sizeof encoded);
  }
  return bytes;
}

TEST(TopTenText, MatchesTheListFormatForEachSize) {
  for (int count : {3, 9, 10, 25}) {
    EXPECT_EQ(top_ten_text(player_file(count)), expected_file("topten_" + std::to_string(count) + ".lst"))
        << count << " records";
  }
  EXPECT_EQ(top_ten_text(player_file(3)).size(), 3u * 68);
}

TEST(TopTenText, NoRecordsGiveAnEmptyListAndAShortTailIsNoRecord) {
  EXPECT_EQ(top_ten_text(""), "");
  EXPECT_EQ(top_ten_text(std::string(37, 'x')), "");
  EXPECT_EQ(top_ten_text(player_file(1) + "tail"), top_ten_text(player_file(1)));
}

}  // namespace
}  // namespace game
