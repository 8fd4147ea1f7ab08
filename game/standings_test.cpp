// Where the caller's record goes among the stored records.
#include "game/standings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace game
