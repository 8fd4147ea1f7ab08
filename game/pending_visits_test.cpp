// Visits applied as changes, and pending records taken in once, whichever
// step of a save a crash cuts short, and however long a record reads wrong.
#include "game/pending_visits.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "game/atomic_file.h"
#include "game/data_files.h"
#include "game/standings.h"

namespace game {
namespace {

namespace fs = std::filesystem;

PlayerRecord record(const char* name, int32_t balance, int16_t hands) {
  PlayerRecord r;
  std::strncpy(r.name, name, sizeof r.name - 1);
  r.balance = balance;
  r.hands_played = hands;
  return r;
}

std::string file_of(const std::vector<PlayerRecord>& records) {
  std::string bytes;
  for (const PlayerRecord& r : records) {
    uint8_t encoded[PlayerRecord::kSize];
    r.encode(encoded);
    bytes.append(reinterpret_cast<char*>(encoded), sizeof encoded);
  }
  return bytes;
}

struct ApplyCase {
  const char* what;
  std::vector<PlayerRecord> stored;
  Visit visit;
  std::vector<PlayerRecord> expected;
};

TEST(ApplyVisit, AddsTheVisitsChangeToTheRecordAsItStands) {
  const PlayerRecord zed = record("Zed", 900, 7);
  const std::vector<ApplyCase> cases = {
      {"one visit: the caller's record as in memory",
       {zed, record("Ann", 500, 3)},
       {record("Ann", 500, 3), record("Ann", 480, 7)},
       {zed, record("Ann", 480, 7)}},
      {"another visit stored meanwhile: both count",
       {record("ANN", 490, 4), zed},
       {record("Ann", 490, 2), record("Ann", 485, 3)},
       {zed, record("ANN", 485, 5)}},
      {"no stored record: the loaded one is the base",
       {zed},
       {record("Ann", 500, 0), record("Ann", 800, 2)},
       {zed, record("Ann", 800, 2)}},
      {"the balance and the count are held within their ranges",
       {record("Ann", INT32_MAX - 5, INT16_MAX - 1)},
       {record("Ann", 0, 0), record("Ann", 100, 9)},
       {record("Ann", INT32_MAX, INT16_MAX)}},
  };
  for (const ApplyCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(apply_visit(file_of(c.stored), c.visit), file_of(c.expected));
  }
  // With one visit the bytes are those of the record in memory, also those
  // behind the name's NUL.
  PlayerRecord loaded = record("Ann", 500, 3);
  loaded.name[20] = '\x7f';
  PlayerRecord now = loaded;
  now.balance = 510;
  now.hands_played = 4;
  EXPECT_EQ(apply_visit(file_of({zed, loaded}), {loaded, now}), merge_standings(file_of({zed, loaded}), now));
}

class Pending : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "talvo-pending-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    config_.data_dir = dir_ + "/";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (const auto& entry : fs::directory_iterator(dir_)) all.push_back(entry.path().filename());
    return all;
  }

  std::string dir_;
  DoorConfig config_;
  const Visit ann_{record("Ann", 500, 0), record("Ann", 510, 1)};
  const Visit bob_{record("Bob", 500, 0), record("Bob", 495, 1)};
};

// A save's steps: apply, mark, replace the player file, remove. A crash
// after any of them leaves the visits to be taken in exactly once.
TEST_F(Pending, ACrashAtAnyStepOfTheSaveNeverLosesNorRepeatsAVisit) {
  const std::string stored = file_of({record("Zed", 900, 7)});
  const std::string expected = apply_visit(apply_visit(stored, ann_), bob_);
  for (int steps_done = 0; steps_done <= 4; ++steps_done) {
    SCOPED_TRACE("crash after step " + std::to_string(steps_done));
    std::string error;
    ASSERT_FALSE(keep_pending_visit(config_, ann_, error).empty()) << error;
    ASSERT_FALSE(keep_pending_visit(config_, bob_, error).empty()) << error;
    std::string player_file = stored;
    {
      PendingVisits pending(config_);
      std::string next = stored;
      if (steps_done >= 1) {
        ASSERT_EQ(pending.apply(next), 2u);
      }
      if (steps_done >= 2) {
        ASSERT_TRUE(pending.mark(next, error)) << error;
      }
      if (steps_done >= 3) player_file = next;
      if (steps_done >= 4) pending.remove();
    }
    // The next save.
    PendingVisits pending(config_);
    pending.apply(player_file);
    ASSERT_TRUE(pending.mark(player_file, error)) << error;
    pending.remove();
    EXPECT_EQ(player_file, expected);
    EXPECT_TRUE(names().empty());
  }
}

// A record marked for the file in place is only removed, also when a
// record not yet taken in comes before it and changes the file first.
TEST_F(Pending, AMarkedRecordIsJudgedByTheFileAsItStoodBeforeTheSave) {
  const std::string stored = file_of({record("Zed", 900, 7)});
  std::string error;
  ASSERT_FALSE(keep_pending_visit(config_, ann_, error).empty()) << error;
  std::string player_file = stored;
  {
    PendingVisits pending(config_);
    ASSERT_EQ(pending.apply(player_file), 1u);
    ASSERT_TRUE(pending.mark(player_file, error)) << error;
  }  // a crash before the removal; the new player file is in place
  const std::string bob_kept = keep_pending_visit(config_, bob_, error);
  ASSERT_FALSE(bob_kept.empty()) << error;
  fs::rename(bob_kept, dir_ + "/pending.000000");  // listed first
  const std::string expected = apply_visit(player_file, bob_);
  PendingVisits pending(config_);
  EXPECT_EQ(pending.apply(player_file), 1u);
  EXPECT_EQ(player_file, expected);
}

// A record that does not read whole (still being written, damaged, or a
// stale read on a shared file system) is kept and not applied, at every save
// while it stays so, and holds up none of them; once its bytes read right, a
// save applies it exactly once.
TEST_F(Pending, ARecordThatDoesNotReadWholeIsKeptUntilItDoesAndThenAppliedOnce) {
  struct BadBytes {
    const char* what;
    std::function<void(std::string&)> spoil;
  };
  const std::vector<BadBytes> cases = {
      {"a wrong checksum", [](std::string& b) { b[40] ^= 1; }},
      {"a wrong magic word", [](std::string& b) { b[0] = 'X'; }},
      {"too short", [](std::string& b) { b.resize(50); }},
      {"created, nothing written yet", [](std::string& b) { b.clear(); }},
      {"one byte too many", [](std::string& b) { b += '\0'; }},
  };
  const std::string stored = file_of({record("Zed", 900, 7)});
  for (const BadBytes& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    const std::string kept = keep_pending_visit(config_, ann_, error);
    ASSERT_FALSE(kept.empty()) << error;
    std::string whole;
    ASSERT_TRUE(read_whole_file(kept, false, whole, error)) << error;
    std::string spoilt = whole;
    c.spoil(spoilt);
    std::ofstream(kept, std::ios::binary | std::ios::trunc) << spoilt;

    std::string player_file = stored;
    auto save = [&] {
      PendingVisits pending(config_);
      const size_t applied = pending.apply(player_file);
      EXPECT_TRUE(pending.mark(player_file, error)) << error;
      pending.remove();
      return applied;
    };
    // Two saves while it stays bad; the first also takes in another visit.
    ASSERT_FALSE(keep_pending_visit(config_, bob_, error).empty()) << error;
    for (int round = 0; round < 2; ++round) {
      testing::internal::CaptureStderr();
      EXPECT_EQ(save(), round == 0 ? 1u : 0u);
      const std::string said = testing::internal::GetCapturedStderr();
      EXPECT_TRUE(said.starts_with("talvo: pending record not taken in: " + kept)) << said;
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
      EXPECT_EQ(names(), std::vector<std::string>{fs::path(kept).filename()});
    }
    EXPECT_EQ(player_file, apply_visit(stored, bob_));

    // The stale read ends: the next save applies it, the one after finds
    // nothing more to do.
    std::ofstream(kept, std::ios::binary | std::ios::trunc) << whole;
    EXPECT_EQ(save(), 1u);
    EXPECT_EQ(save(), 0u);
    EXPECT_EQ(player_file, apply_visit(apply_visit(stored, bob_), ann_));
    EXPECT_TRUE(names().empty());
  }
}

// The records are listed through the held directory to its end, over as
// many reads of the directory as its entries take, and every one is taken
// in once.
TEST_F(Pending, EveryRecordIsListedAndTakenInHoweverManyThereAre) {
  std::string error;
  const std::string kept = keep_pending_visit(config_, ann_, error);
  ASSERT_FALSE(kept.empty()) << error;
  std::string bytes;
  ASSERT_TRUE(read_whole_file(kept, false, bytes, error)) << error;
  constexpr size_t kRecords = 1500;  // some 60 KiB of directory entries
  for (size_t i = 1; i < kRecords; ++i) {
    std::string unique = std::to_string(i);
    unique.insert(0, 6 - unique.size(), '0');
    std::ofstream(config_.path("pending." + unique), std::ios::binary) << bytes;
  }
  std::string expected;
  for (size_t i = 0; i < kRecords; ++i) expected = apply_visit(expected, ann_);

  const DataDirectory directory(config_.path("player.dat"));
  ASSERT_NE(directory.fd(), AT_FDCWD);
  EXPECT_EQ(PendingVisits(config_).listed(), kRecords);
  EXPECT_EQ(PendingVisits(config_, directory.fd()).listed(), kRecords);
  ASSERT_TRUE(store_standings(config_, nullptr, error, nullptr, directory.fd())) << error;
  std::string stored;
  ASSERT_TRUE(read_whole_file(config_.path("player.dat"), false, stored, error)) << error;
  EXPECT_EQ(stored, expected);
  std::vector<std::string> left = names();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"player.dat", "topten.lst"}));
}

}  // namespace
}  // namespace game
