// Where the caller's record goes among the stored records, and the save
// that stores a visit and the top-ten list.
#include "game/standings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "game/top_ten.h"
#include "tests/support/temp_data_dir.h"
#include "tests/visit/game_visit.h"

namespace game {
namespace {

using game_visit::Row;
using testing_support::player;

PlayerRecord record_of(const Row& row) { return player(row.name, row.balance, row.hands); }

std::string file_of(const std::vector<Row>& rows) {
  std::vector<PlayerRecord> records;
  for (const Row& row : rows) records.push_back(record_of(row));
  return testing_support::encode_players(records);
}

std::vector<Row> rows_of(const std::string& bytes) {
  EXPECT_EQ(bytes.size() % PlayerRecord::kSize, 0u);
  std::vector<PlayerRecord> records;
  for (size_t at = 0; at + PlayerRecord::kSize <= bytes.size(); at += PlayerRecord::kSize) {
    records.push_back(PlayerRecord::decode(reinterpret_cast<const uint8_t*>(bytes.data() + at)));
  }
  return game_visit::rows(records);
}

struct MergeCase {
  const char* name;
  std::vector<Row> stored;
  Row caller;
  std::vector<Row> expected;
};

class Merge : public testing::TestWithParam<MergeCase> {};

TEST_P(Merge, PlacesTheCallerAndKeepsTheOthersInOrder) {
  const MergeCase& c = GetParam();
  EXPECT_EQ(rows_of(merge_standings(file_of(c.stored), record_of(c.caller))), c.expected);
}

const Row kJoe{"Joe", 500, 3};

INSTANTIATE_TEST_SUITE_P(
    Standings, Merge,
    testing::Values(
        MergeCase{"EmptyFile", {}, kJoe, {kJoe}},
        MergeCase{"Middle", {{"A", 900, 1}, {"B", 700, 1}, {"C", 300, 1}}, kJoe,
                  {{"A", 900, 1}, {"B", 700, 1}, kJoe, {"C", 300, 1}}},
        MergeCase{"EqualBalanceMoreHandsStoredFirst", {{"A", 500, 40}}, {"Joe", 500, 12},
                  {{"A", 500, 40}, {"Joe", 500, 12}}},
        MergeCase{"EqualBalanceFewerHandsCallerFirst", {{"A", 500, 40}}, {"Joe", 500, 60},
                  {{"Joe", 500, 60}, {"A", 500, 40}}},
        MergeCase{"TieStaysBeforeTheCaller", {{"A", 500, 3}, {"B", 500, 3}, {"C", 10, 1}}, kJoe,
                  {{"A", 500, 3}, {"B", 500, 3}, kJoe, {"C", 10, 1}}},
        MergeCase{"Lowest", {{"A", 900, 1}, {"B", 700, 1}}, {"Joe", -5, 1},
                  {{"A", 900, 1}, {"B", 700, 1}, {"Joe", -5, 1}}},
        MergeCase{"Highest", {{"A", 900, 1}}, {"Joe", 5000, 1}, {{"Joe", 5000, 1}, {"A", 900, 1}}},
        MergeCase{"OldRecordFirstIsDropped", {{"JOE", 950, 2}, {"A", 900, 1}, {"B", 50, 1}}, {"Joe", 100, 9},
                  {{"A", 900, 1}, {"Joe", 100, 9}, {"B", 50, 1}}},
        MergeCase{"EveryCaseOfTheNameIsDropped", {{"joe", 800, 1}, {"A", 600, 1}, {"JOE", 100, 1}, {"B", 50, 1}},
                  kJoe, {{"A", 600, 1}, kJoe, {"B", 50, 1}}},
        MergeCase{"OldRecordAfterThePlaceIsDroppedToo", {{"A", 900, 1}, {"B", 50, 1}, {"jOE", 10, 1}}, kJoe,
                  {{"A", 900, 1}, kJoe, {"B", 50, 1}}},
        MergeCase{"OnlyTheOldRecord", {{"JOE", 950, 2}}, {"Joe", 100, 9}, {{"Joe", 100, 9}}},
        MergeCase{"NegativeRanksBelowZero", {{"A", 0, 1}, {"B", -10, 1}}, {"Joe", -5, 1},
                  {{"A", 0, 1}, {"Joe", -5, 1}, {"B", -10, 1}}},
        // Only a to z fold: a stored name differing in another byte is kept.
        MergeCase{"OtherBytesDoNotFold", {{"Jo\x82", 900, 1}, {"Joe ", 100, 1}}, kJoe,
                  {{"Jo\x82", 900, 1}, kJoe, {"Joe ", 100, 1}}},
        // An unordered file is not sorted: the caller goes before the first below.
        MergeCase{"UnorderedFileIsNotSorted", {{"A", 100, 1}, {"B", 900, 1}}, kJoe,
                  {kJoe, {"A", 100, 1}, {"B", 900, 1}}}),
    [](const testing::TestParamInfo<MergeCase>& param_info) { return param_info.param.name; });

TEST(MergeBytes, RecordsAreCopiedByteForByteAndAShortTailIsDropped) {
  // A stored record with bytes behind its name's NUL, and 5 stray bytes at
  // the end that make no record.
  std::string stored = file_of({{"A", 900, 1}, {"B", 50, 1}});
  stored[2] = '\x7f';
  stored[31] = 'z';
  const std::string first_record = stored.substr(0, PlayerRecord::kSize);
  stored += "tail!";
  PlayerRecord caller = record_of(kJoe);
  caller.name[20] = 'q';  // the caller's own bytes behind the NUL go along too
  uint8_t caller_bytes[PlayerRecord::kSize];
  caller.encode(caller_bytes);

  std::string next = merge_standings(stored, caller);
  ASSERT_EQ(next.size(), 3 * PlayerRecord::kSize);
  EXPECT_EQ(next.substr(0, PlayerRecord::kSize), first_record);
  EXPECT_EQ(next.substr(PlayerRecord::kSize, PlayerRecord::kSize),
            std::string(reinterpret_cast<const char*>(caller_bytes), PlayerRecord::kSize));
  EXPECT_EQ(next.substr(2 * PlayerRecord::kSize), stored.substr(PlayerRecord::kSize, PlayerRecord::kSize));
}

// Twelve players in standings order, the last one well below the tenth.
std::vector<Row> twelve_players() {
  std::vector<Row> rows;
  for (int i = 0; i < 12; ++i) rows.push_back({"Player " + std::to_string(i), 10000 - 100 * i, 5});
  return rows;
}

ino_t inode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

class StoreStandings : public testing::Test {
 protected:
  void SetUp() override { config_.data_dir = dir_.prefix(); }

  // Stores a visit of `name` from its stored record to `now`, and checks
  // both files against what the save should have made of `stored`.
  void store(const std::string& stored, const Row& before, const Row& now) {
    const Visit visit{record_of(before), record_of(now)};
    std::string error;
    ASSERT_TRUE(store_standings(config_, &visit, error)) << error;
    EXPECT_EQ(dir_.read_file("player.dat"), merge_standings(stored, record_of(now)));
    EXPECT_EQ(dir_.read_file("topten.lst"), top_ten_text(dir_.read_file("player.dat")));
    EXPECT_FALSE(dir_.exists("play.tmp"));
    EXPECT_FALSE(dir_.exists("topten.tmp"));
  }

  testing_support::TempDataDir dir_;
  DoorConfig config_;
};

TEST_F(StoreStandings, AListWhoseBytesStayIsNotRewrittenAndOneThatChangesIs) {
  const std::string stored = file_of(twelve_players());
  dir_.write_file("player.dat", stored);
  dir_.write_file("topten.lst", top_ten_text(stored));
  const ino_t list_before = inode_of(dir_.file_path("topten.lst"));

  // The twelfth player moves up to eleventh: the top ten stays as it was.
  store(stored, {"Player 11", 8900, 5}, {"Player 11", 9050, 6});
  EXPECT_EQ(inode_of(dir_.file_path("topten.lst")), list_before);

  // Into the top ten: the list is new.
  const std::string now_stored = dir_.read_file("player.dat");
  store(now_stored, {"Player 11", 9050, 6}, {"Player 11", 20000, 7});
  EXPECT_NE(inode_of(dir_.file_path("topten.lst")), list_before);
}

// The files a save replaced are handed over still open, so that their
// blocks are freed when the door lets go of them at the end of its visit.
TEST_F(StoreStandings, TheReplacedFilesGoToTheCallerStillOpen) {
  const std::string stored = file_of(twelve_players());
  dir_.write_file("player.dat", stored);
  dir_.write_file("topten.lst", top_ten_text(stored));
  const ino_t player_before = inode_of(dir_.file_path("player.dat"));
  const ino_t list_before = inode_of(dir_.file_path("topten.lst"));

  const Visit visit{record_of({"Player 11", 8900, 5}), record_of({"Player 11", 20000, 6})};
  std::vector<platform::UniqueFd> replaced;
  std::string error;
  ASSERT_TRUE(store_standings(config_, &visit, error, &replaced)) << error;

  std::vector<ino_t> held;
  for (const platform::UniqueFd& file : replaced) {
    struct stat info {};
    ASSERT_EQ(::fstat(file.get(), &info), 0);
    EXPECT_EQ(info.st_nlink, 0u);
    held.push_back(info.st_ino);
  }
  EXPECT_EQ(held, (std::vector<ino_t>{player_before, list_before}));
  EXPECT_EQ(dir_.read_file("topten.lst"), top_ten_text(dir_.read_file("player.dat")));
}

// A crash after the player file went in and before the list did leaves the
// list of the older file (and the list's temporary file): the next save
// writes the list, even when the visit itself changes nothing in it.
TEST_F(StoreStandings, AfterACrashBetweenTheTwoRenamesTheNextSaveMendsTheList) {
  std::vector<Row> older = twelve_players();
  std::vector<Row> newer = older;
  newer[0] = {"Player 0", 9850, 6};  // dropped below Player 1 by the crashed save
  std::swap(newer[0], newer[1]);
  const std::string stored = file_of(newer);
  dir_.write_file("player.dat", stored);
  dir_.write_file("topten.lst", top_ten_text(file_of(older)));
  dir_.write_file("topten.tmp", top_ten_text(stored).substr(0, 100));

  store(stored, {"Player 11", 8900, 5}, {"Player 11", 8950, 6});
}

}  // namespace
}  // namespace game
