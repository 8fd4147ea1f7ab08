// The fixed records as bytes, the case-folded comparison, and the data
// directory's lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "game/data_lock.h"
#include "game/records.h"
#include "tests/support/temp_data_dir.h"

namespace {

using game::CardRecord;
using game::PlayerRecord;

// Turns literal bytes into records and back, compares names and takes locks, all without a door or
// a host. The record tests decode a string, check the fields, then encode and expect the same
// bytes again, so nothing may be lost on the way. bytes_of only lends a pointer into its string,
// which must outlive the call that reads it. The lock tests work on a directory and need a second
// thread to show the waiting.
const uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(PlayerRecordBytes, LittleEndianFieldsAndTheBytesBehindTheNameKept) {
  // 31 characters and the literal's own NUL make the 32 bytes of the name field.
  std::string stored("Ann\0junk after the NUL.........", 32);
  // Low byte first this is 0xffffff9c, and the hands below are 0x8001; both are read as signed.
  stored += std::string("\x9c\xff\xff\xff", 4);  // balance -100
  stored += std::string("\x01\x80", 2);          // hands_played -32767
  PlayerRecord record = PlayerRecord::decode(bytes_of(stored));
  EXPECT_EQ(record.name_text(), "Ann");
  EXPECT_EQ(record.balance, -100);
  EXPECT_EQ(record.hands_played, -32767);
  uint8_t again[PlayerRecord::kSize];
  record.encode(again);
  // The junk behind the NUL comes back too, so the record keeps the whole field and not just the
  // text.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(again), sizeof again), stored);
}

TEST(PlayerRecordBytes, NameWithoutNulEndsAtTheFieldsEnd) {
  std::string stored(32, 'N');
  // 0x2710 is 10000.
  stored += std::string("\x10\x27\x00\x00\x05\x00", 6);
  PlayerRecord record = PlayerRecord::decode(bytes_of(stored));
  EXPECT_EQ(record.name_text(), std::string(32, 'N'));
  EXPECT_EQ(record.balance, 10000);
  EXPECT_EQ(record.hands_played, 5);
}

TEST(CardRecordBytes, DecodesRankAndReservedAndCutsAnUnterminatedName) {
  // 18 bytes of name, two of rank and two of reserved. 0xfffe is read as signed and gives -2,
  // 0x1234 stays as it is.
  std::string stored = std::string("Queen of Hearts\0\0\0", 18) + "\xfe\xff" + "\x34\x12";
  CardRecord card = CardRecord::decode(bytes_of(stored));
  EXPECT_EQ(card.name_text(), "Queen of Hearts");
  EXPECT_EQ(card.rank, -2);
  EXPECT_EQ(card.reserved, 0x1234);
  uint8_t again[CardRecord::kSize];
  card.encode(again);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(again), sizeof again), stored);

  std::string full = std::string(18, 'X') + "\x0e\x00\x00\x00";
  CardRecord unterminated = CardRecord::decode(bytes_of(full));
  // The 18th byte gives way to a NUL, so the card's name can be used as a C string. A player's
  // name, in contrast, may fill its whole field.
  EXPECT_EQ(unterminated.name_text(), std::string(17, 'X'));
  EXPECT_EQ(std::strlen(unterminated.name), 17u);
  EXPECT_EQ(unterminated.rank, 14);
}

struct FoldCase {
  const char* a;
  const char* b;
  bool equal;
};

class EqualFolded : public testing::TestWithParam<FoldCase> {};

TEST_P(EqualFolded, OnlyAToZAreFolded) {
  EXPECT_EQ(game::equal_folded(GetParam().a, GetParam().b), GetParam().equal)
      << GetParam().a << " / " << GetParam().b;
}

// '[' and '{' differ by 0x20 just as 'A' and 'a' do, so folding by that bit alone would wrongly
// make them equal. A name that is only the start of the other does not match either.
INSTANTIATE_TEST_SUITE_P(
    Cases, EqualFolded,
    testing::Values(FoldCase{"JOHN DOE", "John Doe", true}, FoldCase{"john doe", "JOHN DOE", true},
                    FoldCase{"John Doe", "John Doe ", false}, FoldCase{"John", "Johnny", false},
                    FoldCase{"", "", true}, FoldCase{"Rene", "Ren\x82", false},  // CP437 e-acute
                    FoldCase{"\x82", "\x90", false},  // CP437 small e-acute, capital E-acute
                    FoldCase{"[x]", "{X}", false},    // brackets are no letters
                    FoldCase{"R2-D2", "r2-d2", true}));

TEST(DataLock, ExclusiveWaitsUntilEverySharedHolderHasLeft) {
  testing_support::TempDataDir dir;
  game::DoorConfig config;
  config.data_dir = dir.prefix();
  using Mode = game::DataLock::Mode;
  auto first_reader = std::make_unique<game::DataLock>(config, Mode::kShared);
  // Taken while the first is still held, on the same thread; if readers shut each other out, the
  // test would not get past this line.
  auto second_reader = std::make_unique<game::DataLock>(config, Mode::kShared);  // readers share
  ASSERT_TRUE(first_reader->held());
  ASSERT_TRUE(second_reader->held());

  std::atomic<bool> writer_in{false};
  std::thread writer([&] {
    game::DataLock exclusive(config, Mode::kExclusive);
    // Set only once the constructor has returned, so it stays false as long as the writer waits.
    // It is atomic because the main thread reads it meanwhile.
    writer_in = exclusive.held();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(writer_in.load());
  first_reader.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // One reader is still inside, so the first one leaving must not let the writer in.
  EXPECT_FALSE(writer_in.load());
  second_reader.reset();
  // After the join the writer's store is certain to be seen, so no sleep is needed.
  writer.join();
  EXPECT_TRUE(writer_in.load());
  // The lock file stays behind when all holders have gone.
  EXPECT_TRUE(dir.exists("talvo.lck"));
}

TEST(DataLock, NotHeldWhenTheDirectoryIsMissing) {
  game::DoorConfig config;
  config.data_dir = "/nonexistent/talvo/";
  // A lock that cannot be taken is reported by held() and not by an exception.
  EXPECT_FALSE(game::DataLock(config, game::DataLock::Mode::kShared).held());
}

}  // namespace
