// The player file at start-up: counting records, finding the caller's, and
// the greetings of a new and a returning player, byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "game/data_lock.h"
#include "game/game_parts.h"
#include "tests/support/attached_door.h"
#include "tests/support/door_visit.h"
#include "tests/support/opening.h"
#include "tests/support/temp_data_dir.h"

namespace {

using game::PlayerRecord;
using testing_support::AttachedDoor;
using testing_support::before_menu;
using testing_support::DoorVisit;
using testing_support::player;
using testing_support::TempDataDir;
using Texts = std::vector<std::string>;

// Checks what start-up makes of player.dat in two ways. Whole visits compare the texts between the
// opening and the menu with the greetings built by plain_new and plain_back, while load and the
// count tests call the game functions directly on an attached door and look at the result. Each
// test writes its own file into a temporary directory first, and several read it back afterwards,
// because start-up must leave stored records as they are.
Texts plain_new(const std::string& name) { return {"\rWelcome to Talvo " + name, "\rYour account balance is 500"}; }

// A returning player gets three texts, a new one two; the line with the hands makes the
// difference.
Texts plain_back(const std::string& name, long balance, int hands) {
  return {"\rWelcome back to Talvo " + name, "\rYour account balance is " + std::to_string(balance),
          "\r\rYou have played " + std::to_string(hands) + " hands"};
}

// The greeting: the texts after the opening screens, before the menu.
Texts greeting_of(DoorVisit& visit) {
  Texts texts = before_menu(visit.texts());
  // min keeps the start inside the list when a visit sent fewer than three texts; the greeting is
  // then empty and the comparison fails cleanly. The 3 holds only without a title screen and with
  // an empty rules file, since their pieces would come before the greeting.
  return Texts(texts.begin() + std::min<size_t>(3, texts.size()), texts.end());  // credits, prompt, prompt
}

Texts visit_greeting(TempDataDir& dir, testing_support::VisitOptions options = {}) {
  // Callers choose the name and the ANSI flag; any args they set are replaced here.
  options.args = {"talvo", dir.prefix()};
  DoorVisit visit(options);
  testing_support::pass_opening(visit);
  visit.type("E");
  EXPECT_EQ(visit.run(), 0);
  // Exactly one menu prompt shows that the "E" was read by the menu and not used up by a prompt of
  // the opening.
  EXPECT_EQ(testing_support::from_menu(visit.texts()).size(), 1u);
  return greeting_of(visit);
}

// current_player after load_player, with the texts it sent.
struct Loaded {
  PlayerRecord player;
  Texts texts;
};

Loaded load(TempDataDir& dir, const std::string& caller = "Ann Example") {
  AttachedDoor attached(dir.prefix(), {.name = caller});
  game::load_player(attached.door());
  // The record and the texts are copied into the result before the attached door is destroyed.
  return {attached.door().current_player, attached.texts()};
}

TEST(NewPlayer, WithoutAPlayerFileTheFileIsCreatedEmptyAndNothingStored) {
  TempDataDir dir;
  dir.write_basics();
  EXPECT_EQ(visit_greeting(dir), plain_new("Ann Example"));
  // The visit created the file but stored no record, so the load below meets an existing empty
  // file and must give the same new player.
  EXPECT_EQ(dir.read_file("player.dat"), "");

  Loaded loaded = load(dir);
  EXPECT_EQ(loaded.player.name_text(), "Ann Example");
  EXPECT_EQ(loaded.player.balance, 500);
  EXPECT_EQ(loaded.player.hands_played, 0);
}

TEST(NewPlayer, AnsiGreetingEndsWithAColourReset) {
  TempDataDir dir;
  dir.write_basics();
  // Another player's record makes the file non-empty, so the caller is new because no name
  // matches.
  dir.write_players({player("Someone Else", 900, 4)});
  EXPECT_EQ(visit_greeting(dir, {.ansi = true}),
            (Texts{"\r\x1b[0;1;33mWelcome to \x1b[0;1;31mTalvo \x1b[0;1;36mAnn Example\x1b[0m",
                   "\r\x1b[0;1;33mYour account balance is \x1b[0;1;31m500\x1b[0m"}));
}

TEST(ReturningPlayer, GreetedWithTheHostsSpellingAndTheStoredFigures) {
  TempDataDir dir;
  dir.write_basics();
  // The match is the second record, so the search has to go on past the first.
  dir.write_players({player("Someone Else", 900, 4), player("JOHN DOE", 1234, 56)});
  EXPECT_EQ(visit_greeting(dir, {.name = "John Doe"}), plain_back("John Doe", 1234, 56));
  // Unlike the greeting of a new player, these texts end without a colour reset.
  EXPECT_EQ(visit_greeting(dir, {.name = "John Doe", .ansi = true}),
            (Texts{"\r\x1b[0;1;33mWelcome back to \x1b[0;1;35mTalvo \x1b[0;1;36mJohn Doe",
                   "\r\x1b[0;1;33mYour account balance is \x1b[0;1;31m1234",
                   "\r\r\x1b[0;1;33mYou have played \x1b[0;1;34m56 \x1b[0;1;33mhands"}));

  Loaded loaded = load(dir, "John Doe");
  EXPECT_EQ(loaded.player.name_text(), "JOHN DOE");  // the stored spelling is kept
  EXPECT_EQ(loaded.player.balance, 1234);
  EXPECT_EQ(loaded.player.hands_played, 56);
}

struct LookupCase {
  const char* name;
  // Raw bytes and not a list of records, so that a case can hold cut or damaged ones.
  std::string file;  // player.dat
  std::string caller;
  Texts greeting;
};

class Lookup : public testing::TestWithParam<LookupCase> {};

TEST_P(Lookup, FindsTheFirstMatchingRecord) {
  TempDataDir dir;
  dir.write_basics();
  dir.write_file("player.dat", GetParam().file);
  EXPECT_EQ(visit_greeting(dir, {.name = GetParam().caller}), GetParam().greeting);
  EXPECT_EQ(dir.read_file("player.dat"), GetParam().file);  // start-up writes nothing
}

std::string records(const std::vector<PlayerRecord>& players) { return testing_support::encode_players(players); }

// A record whose name fills all 32 bytes of its field, with no NUL.
std::string unterminated_record(const std::string& name32) {
  // 32 name bytes, a balance of 10 in four bytes and 1 hand in two, low byte first: 38 in all. The
  // length 6 is needed because the bytes contain NULs.
  return name32 + std::string("\x0a\x00\x00\x00\x01\x00", 6);
}

// Only whole 38-byte records count: 40 bytes are one record with two left over, and 38 + 12 = 50
// bytes still one, so the name in the tail is not found. A name of 32 bytes without a NUL is 32
// characters long and cannot equal a caller's 31. The 40 Qs are cut to 31 before the lookup, so
// they match the stored 31 and are greeted in that length.
INSTANTIATE_TEST_SUITE_P(
    Files, Lookup,
    testing::Values(
        LookupCase{"EmptyFile", "", "Ann Example", plain_new("Ann Example")},
        LookupCase{"FirstOfTwoRecordsWins", records({player("ann example", 10, 1), player("Ann Example", 20, 2)}),
                   "Ann Example", plain_back("Ann Example", 10, 1)},
        LookupCase{"FortyBytesAreOneRecord", records({player("Ann Example", 700, 3)}) + "\x01\x02", "Ann Example",
                   plain_back("Ann Example", 700, 3)},
        LookupCase{"ShortRecordIsNotCounted", records({player("Bob", 1, 1)}) + std::string("Ann Example\0", 12),
                   "Ann Example", plain_new("Ann Example")},
        LookupCase{"NegativeBalance", records({player("Ann Example", -20, 9)}), "Ann Example",
                   plain_back("Ann Example", -20, 9)},
        LookupCase{"BytesBehindTheNulAreIgnored", std::string("Ann Example\0garbage bytes here!", 32) + std::string("\x05\0\0\0\x02\0", 6),
                   "Ann Example", plain_back("Ann Example", 5, 2)},
        LookupCase{"OnlyAToZAreFolded", records({player("Ren\x82", 300, 3), player("\x82mile", 300, 3)}), "Rene",
                   plain_new("Rene")},
        LookupCase{"Cp437CaseIsNotFolded", records({player("\x82mile", 300, 3)}), "\x90mile", plain_new("\x90mile")},
        LookupCase{"NameWithoutNulMatchesNoCaller", unterminated_record(std::string(32, 'Z')), std::string(31, 'Z'),
                   plain_new(std::string(31, 'Z'))},
        // The host gives at most 31 characters of a longer name.
        LookupCase{"LongCallerName", records({player(std::string(31, 'Q'), 42, 1)}), std::string(40, 'Q'),
                   plain_back(std::string(31, 'Q'), 42, 1)}),
    [](const testing::TestParamInfo<LookupCase>& param_info) { return param_info.param.name; });

TEST(PlayerFile, RecordsPastSixteenBitOffsetsAreReadRight) {
  TempDataDir dir;
  dir.write_basics();
  std::vector<PlayerRecord> players;
  for (int i = 0; i < 2000; ++i) players.push_back(player("Player " + std::to_string(i), i, 1));
  // Record 1900 starts at 1900 * 38 = 72200. Less 65536 that is 6664, which lies inside record 175
  // (bytes 6650 to 6687). The balance is also too large for 16 bits.
  players[1900] = player("Ann Example", 1900900, 190);
  // A 16-bit offset of record 1900 would wrap to record 175.
  players[175] = player("Decoy", 1, 1);
  dir.write_players(players);
  EXPECT_EQ(visit_greeting(dir), plain_back("Ann Example", 1900900, 190));
}

TEST(CountPlayers, WholeRecordsOnly) {
  TempDataDir dir;
  // The count is the size divided by 38, rounded down: 113 bytes give 2, as a third record would
  // need 114. The bytes are all 'x', so their content plays no part.
  for (auto [size, count] : std::vector<std::pair<size_t, int>>{{0, 0}, {37, 0}, {38, 1}, {40, 1}, {76, 2}, {113, 2}}) {
    dir.write_file("player.dat", std::string(size, 'x'));
    AttachedDoor attached(dir.prefix());
    EXPECT_EQ(game::count_players(attached.door()), count) << size << " bytes";
  }
}

// -1 tells a file that cannot be opened from an empty one, which counts 0. Taking it for a missing
// file would lead to creating it anew and losing the records.
TEST(CountPlayers, AFileThatExistsButCannotBeOpenedIsNeverEmptied) {
  TempDataDir dir;
  dir.write_basics();
  const std::string stored = records({player("Ann Example", 700, 3)});
  dir.write_file("player.dat", stored);
  // A file that cannot be opened for reading (for root, whom permissions do
  // not stop, a name that is a directory's takes its place).
  std::filesystem::rename(dir.file_path("player.dat"), dir.file_path("stored"));
  // The directory takes the name while the real file waits as "stored".
  std::filesystem::create_directory(dir.file_path("player.dat"));
  {
    AttachedDoor attached(dir.prefix());
    EXPECT_EQ(game::count_players(attached.door()), -1);
  }
  // The directory has to go first, since a file cannot be renamed onto a directory.
  std::filesystem::remove(dir.file_path("player.dat"));
  std::filesystem::rename(dir.file_path("stored"), dir.file_path("player.dat"));
  // Root can read a file of mode 0, so this half would prove nothing there.
  if (::geteuid() != 0) {
    ::chmod(dir.file_path("player.dat").c_str(), 0);
    AttachedDoor attached(dir.prefix());
    EXPECT_EQ(game::count_players(attached.door()), -1);
    // The visit goes on and greets the caller as new although a record exists. The mode is then
    // restored so that the last check can read the file.
    EXPECT_EQ(visit_greeting(dir), plain_new("Ann Example"));
    ::chmod(dir.file_path("player.dat").c_str(), 0644);
  }
  EXPECT_EQ(dir.read_file("player.dat"), stored);
}

TEST(PlayerFile, LookupWaitsForAReplacementInProgressAndSeesTheNewFile) {
  TempDataDir dir;
  dir.write_basics();
  dir.write_players({player("Someone Else", 900, 4)});
  game::DoorConfig config;
  config.data_dir = dir.prefix();
  // Held through a pointer so that reset() can release the lock at a chosen point of the visit.
  auto writer = std::make_unique<game::DataLock>(config, game::DataLock::Mode::kExclusive);
  ASSERT_TRUE(writer->held());

  DoorVisit visit({.args = {"talvo", dir.prefix()}});
  testing_support::pass_opening(visit);
  visit.type("E");
  visit.start();
  visit.host().wait_for_texts(0, 3);  // credits, prompt, rules prompt
  // Gives the door time to go on if it did not wait; without the pause the count below could be
  // taken too early to notice.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(visit.texts().size(), 3u);  // the lookup waits for the writer
  // The new file is written in full under another name and then renamed, so player.dat is at no
  // time half written. Ann is only in the new file, so her greeting proves which one was read.
  dir.write_file("play.tmp", records({player("Ann Example", 650, 7), player("Someone Else", 900, 4)}));
  std::filesystem::rename(dir.file_path("play.tmp"), dir.file_path("player.dat"));
  // This must come before finish(), because the door cannot end while its lookup waits for the
  // lock.
  writer.reset();
  EXPECT_EQ(visit.finish(), 0);
  EXPECT_EQ(greeting_of(visit), plain_back("Ann Example", 650, 7));
}

}  // namespace
