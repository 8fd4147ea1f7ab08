// talvo-players set, del and rename on a data directory: the bytes they
// leave in player.dat and topten.lst, what they refuse, and how they meet
// the door (its lock, its pending visits, a visit that is on meanwhile).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "game/data_lock.h"
#include "game/pending_visits.h"
#include "game/top_ten.h"
#include "tests/support/door_visit.h"
#include "tests/support/opening.h"
#include "tests/support/players_tool.h"
#include "tests/support/run_process.h"
#include "tests/support/temp_data_dir.h"
#include "tests/visit/game_visit.h"

namespace {

using game::PlayerRecord;
using testing_support::encode_players;
using testing_support::player;
using testing_support::ProcessResult;
using testing_support::run_players_tool;
using testing_support::TempDataDir;

// Works on a copy and touches the two numbers only. The name field keeps all its bytes, also those
// behind the NUL, so with(ann(), 1000, 3) still expects Ann's stray 'Z'.
PlayerRecord with(PlayerRecord record, int32_t balance, int16_t hands) {
  record.balance = balance;
  record.hands_played = hands;
  return record;
}

// The fixture: four players in standings order. Ann's name field has a
// byte behind its NUL, which an edit of another record leaves alone.
PlayerRecord zed() { return player("Zed", 900, 7); }
PlayerRecord ann() {
  PlayerRecord record = player("Ann Example", 700, 3);
  // "Ann Example" fills the places 0 to 10 and its NUL is at 11, so place 20 is never part of the
  // name as read.
  record.name[20] = 'Z';
  return record;
}
PlayerRecord bob() { return player("Bob", 500, 2); }
PlayerRecord carol() { return player("Carol", 300, 1); }
// The balances 900, 700, 500 and 300 give the ranks 1 to 4, which the messages below refer to.
std::vector<PlayerRecord> fixture() { return {zed(), ann(), bob(), carol()}; }

// One successful edit: the records stored before, the command, the records that must be in the
// file after it in standings order, and the line it prints (without its newline).
struct EditCase {
  const char* name;
  std::vector<PlayerRecord> stored;
  std::vector<std::string> words;  // before DATADIR
  std::vector<PlayerRecord> expected;
  std::string said;
};

// Lets GoogleTest show the case by its name when it fails, not by the bytes of the struct.
void PrintTo(const EditCase& c, std::ostream* out) { *out << c.name; }

class Edit : public testing::TestWithParam<EditCase> {};

TEST_P(Edit, RewritesThePlayerFileAndTheTopTen) {
  const EditCase& c = GetParam();
  TempDataDir dir;
  dir.write_players(c.stored);
  std::vector<std::string> words = c.words;
  // The data directory is the last word of every command, also behind a "--".
  words.push_back(dir.prefix());
  const ProcessResult result = run_players_tool(words);
  EXPECT_EQ(result.exit_code, 0) << result.error;
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.output, c.said + "\n");
  const std::string expected = encode_players(c.expected);
  EXPECT_EQ(dir.read_file("player.dat"), expected);
  // The top ten is worked out from the expected records and not from the file just read, so a
  // wrong player.dat cannot bring a matching wrong list along.
  EXPECT_EQ(dir.read_file("topten.lst"), game::top_ten_text(expected));
  // No temporary file may stay behind in the data directory once the edit is through.
  EXPECT_FALSE(dir.exists("play.tmp"));
  EXPECT_FALSE(dir.exists("topten.tmp"));
}

// The record under a new name, nothing behind the name's NUL.
PlayerRecord renamed(const PlayerRecord& record, const std::string& name) {
  // Builds a new record instead of changing a copy, so nothing of the old name field comes along:
  // after Ann's rename the 'Z' at place 20 is expected to be gone.
  return player(name, record.balance, record.hands_played);
}

// Names are found without regard to case, and a message keeps the stored spelling. Carol at 500
// ties with Bob and goes ahead of him by 9 hands to 2, so she moves from rank 4 to 3. A rank that
// does not change is given once, without an arrow. Where a name has several records, the first is
// the one edited and the others go: joe starts from 800, not from the 100 of JOE. The "--" case
// needs it because "--x" would otherwise be read as an option.
INSTANTIATE_TEST_SUITE_P(
    Table, Edit,
    testing::Values(
        EditCase{"SetBalanceMovesTheRecordUp", fixture(), {"set", "ann example", "--balance", "1000"},
                 {with(ann(), 1000, 3), zed(), bob(), carol()},
                 "set Ann Example: balance 700 -> 1000, rank 2 -> 1"},
        EditCase{"SetBothRanksByHandsOnEqualBalance", fixture(), {"set", "CAROL", "--hands=9", "--balance", "500"},
                 {zed(), ann(), with(carol(), 500, 9), bob()},
                 "set Carol: balance 300 -> 500, hands 1 -> 9, rank 4 -> 3"},
        EditCase{"SetANegativeBalanceMovesTheRecordLast", fixture(), {"set", "Zed", "--balance=-5"},
                 {ann(), bob(), carol(), with(zed(), -5, 7)}, "set Zed: balance 900 -> -5, rank 1 -> 4"},
        EditCase{"SetHandsInPlace", fixture(), {"set", "bob", "--hands", "0"},
                 {zed(), ann(), with(bob(), 500, 0), carol()}, "set Bob: hands 2 -> 0, rank 3"},
        EditCase{"SetDropsTheOtherRecordsOfTheName",
                 {player("joe", 800, 5), zed(), player("JOE", 100, 1)},
                 {"set", "Joe", "--balance", "950"},
                 {player("joe", 950, 5), zed()},
                 "set joe: balance 800 -> 950, rank 1; 1 more record of the name dropped"},
        EditCase{"DeleteTheFirst", fixture(), {"del", "zED"}, {ann(), bob(), carol()},
                 "deleted Zed: balance 900, hands 7, rank 1"},
        EditCase{"DeleteTheOnlyPlayer", {bob()}, {"del", "Bob"}, {}, "deleted Bob: balance 500, hands 2, rank 1"},
        EditCase{"DeleteEveryRecordOfTheName", {player("joe", 800, 5), zed(), player("JOE", 100, 1)},
                 {"del", "joe"}, {zed()},
                 "deleted joe: balance 800, hands 5, rank 1; 1 more record of the name deleted"},
        EditCase{"RenameKeepsThePlaceAndClearsTheOldNameBytes", fixture(), {"rename", "ann example", "Annie"},
                 {zed(), renamed(ann(), "Annie"), bob(), carol()},
                 "renamed Ann Example to Annie: balance 700, hands 3, rank 2"},
        EditCase{"RenameToADifferentCaseOfTheSameName", fixture(), {"rename", "bob", "BOB"},
                 {zed(), ann(), player("BOB", 500, 2), carol()}, "renamed Bob to BOB: balance 500, hands 2, rank 3"},
        EditCase{"RenameToAThirtyOneCharacterName", fixture(),
                 {"rename", "Carol", std::string(31, 'c')},
                 {zed(), ann(), bob(), player(std::string(31, 'c'), 300, 1)},
                 "renamed Carol to " + std::string(31, 'c') + ": balance 300, hands 1, rank 4"},
        EditCase{"ANameThatBeginsWithDashesAfterTheEndOfOptions", {player("--x", 5, 1)},
                 {"set", "--hands", "3", "--", "--x"}, {player("--x", 5, 3)}, "set --x: hands 1 -> 3, rank 1"}),
    [](const testing::TestParamInfo<EditCase>& param_info) { return param_info.param.name; });

// Spells the list out, where the table above relies on top_ten_text for it. Each entry begins with
// a newline and the last has none behind it. Carol goes from the last place to the first, so a
// list made from the standings before the edit would fail.
TEST(Edit, TheTopTenListHoldsTheEditedStandings) {
  TempDataDir dir;
  dir.write_players(fixture());
  ASSERT_EQ(run_players_tool({"set", "carol", "--balance", "1000", dir.prefix()}).exit_code, 0);
  EXPECT_EQ(dir.read_file("topten.lst"),
            "\n 1. Carol                               1                      1000"
            "\n 2. Zed                                 7                       900"
            "\n 3. Ann Example                         3                       700"
            "\n 4. Bob                                 2                       500");
}

// One command that must fail, with its exit code and the whole text of its error output.
struct RefusalCase {
  const char* name;
  std::vector<std::string> words;  // before DATADIR
  int exit_code;
  std::string error;  // "DIR/" stands for the data directory
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class Refusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, LeavesTheFilesAsTheyAre) {
  const RefusalCase& c = GetParam();
  TempDataDir dir;
  dir.write_players(fixture());
  // Kept to compare with later: a refused edit must leave the file the same to the byte.
  const std::string before = dir.read_file("player.dat");
  std::vector<std::string> words = c.words;
  words.push_back(dir.prefix());
  const ProcessResult result = run_players_tool(words);
  std::string error = c.error;
  // Puts the real directory in for every "DIR/" of the expected message.
  for (size_t at; (at = error.find("DIR/")) != std::string::npos;) error.replace(at, 4, dir.prefix());
  EXPECT_EQ(result.exit_code, c.exit_code);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.error, error);
  EXPECT_EQ(dir.read_file("player.dat"), before);
  // The fixture writes no topten.lst, so finding one here would mean that the refused command had
  // gone on to write.
  EXPECT_FALSE(dir.exists("topten.lst"));
}

const std::string kSee = " (see talvo-players --help)\n";

// Exit code 1 is for a sound command that the stored players do not allow, 2 for a wrong command
// line. "Ann" does not find Ann Example, since the whole name has to match, while "zed" does
// collide with Zed, since case is ignored. The numbers lie one outside their ranges: 2147483648
// for a balance, 32768 and -1 for hands. A name of 32 bytes is one too long. The control character
// is shown as \x1B in the message, so the message itself sends no escape sequence.
INSTANTIATE_TEST_SUITE_P(
    Table, Refusal,
    testing::Values(
        RefusalCase{"SetUnknownName", {"set", "Nobody", "--balance", "5"}, 1,
                    "talvo-players: DIR/player.dat: no player named Nobody\n"},
        RefusalCase{"DeleteUnknownName", {"del", "Ann"}, 1, "talvo-players: DIR/player.dat: no player named Ann\n"},
        RefusalCase{"RenameUnknownName", {"rename", "Anne", "Ann"}, 1,
                    "talvo-players: DIR/player.dat: no player named Anne\n"},
        RefusalCase{"RenameOntoAnotherPlayer", {"rename", "Bob", "zed"}, 1,
                    "talvo-players: DIR/player.dat: cannot rename Bob to zed: Zed is another player (rank 1)\n"},
        RefusalCase{"BalanceAboveItsRange", {"set", "Bob", "--balance", "2147483648"}, 2,
                    "talvo-players: --balance: 2147483648 is out of range (-2147483648 to 2147483647)" + kSee},
        RefusalCase{"BalanceBelowItsRange", {"set", "Bob", "--balance", "-2147483649"}, 2,
                    "talvo-players: --balance: -2147483649 is out of range (-2147483648 to 2147483647)" + kSee},
        RefusalCase{"HandsAboveTheirRange", {"set", "Bob", "--hands", "32768"}, 2,
                    "talvo-players: --hands: 32768 is out of range (0 to 32767)" + kSee},
        RefusalCase{"NegativeHands", {"set", "Bob", "--hands", "-1"}, 2,
                    "talvo-players: --hands: -1 is out of range (0 to 32767)" + kSee},
        RefusalCase{"NotANumber", {"set", "Bob", "--balance", "12x"}, 2,
                    "talvo-players: --balance: \"12x\" is not a whole number" + kSee},
        RefusalCase{"SetWithoutAValue", {"set", "Bob"}, 2, "talvo-players: set: give --balance, --hands or both" + kSee},
        RefusalCase{"OptionTwice", {"set", "Bob", "--hands", "1", "--hands=2"}, 2,
                    "talvo-players: --hands is given twice" + kSee},
        RefusalCase{"UnknownOption", {"del", "--force", "Bob"}, 2, "talvo-players: unknown option --force" + kSee},
        RefusalCase{"MissingName", {"del"}, 2, "talvo-players: del: expected a NAME and the DATADIR" + kSee},
        RefusalCase{"EmptyNewName", {"rename", "Bob", ""}, 2, "talvo-players: a name may not be empty" + kSee},
        RefusalCase{"NewNameTooLong", {"rename", "Bob", std::string(32, 'b')}, 2,
                    "talvo-players: the name " + std::string(32, 'b') +
                        " is 32 bytes long; a name holds at most 31" + kSee},
        RefusalCase{"NewNameWithAControlCharacter", {"rename", "Bob", "B\x1b[2J"}, 2,
                    "talvo-players: the name B\\x1B[2J holds a control character" + kSee}),
    [](const testing::TestParamInfo<RefusalCase>& param_info) { return param_info.param.name; });

TEST(Edit, RefusesAPlayerFileThatIsNotSound) {
  TempDataDir dir;
  // One record of 38 bytes and two more make 40. Bob's record is whole and could be found, but the
  // edit is refused all the same and the two odd bytes stay.
  const std::string bytes = encode_players({bob()}) + "xy";
  dir.write_file("player.dat", bytes);
  const ProcessResult result = run_players_tool({"set", "Bob", "--hands", "5", dir.prefix()});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.error, dir.prefix() + "player.dat: 40 bytes is not a whole number of 38-byte player records (2 "
                                         "bytes over)\ntalvo-players: " +
                              dir.prefix() + "player.dat is not a sound player file: left as it is\n");
  EXPECT_EQ(dir.read_file("player.dat"), bytes);
}

TEST(Edit, TakesTheDataDirectoryWithOrWithoutItsSlash) {
  TempDataDir dir;
  dir.write_players(fixture());
  // path() comes without the slash at the end, prefix() in the other tests with it; both have to
  // lead to the same player.dat.
  EXPECT_EQ(run_players_tool({"del", "Carol", dir.path()}).exit_code, 0);
  EXPECT_EQ(dir.read_file("player.dat"), encode_players({zed(), ann(), bob()}));

  // A directory that does not exist is an error, and the message names it without the slash it was
  // given with.
  const ProcessResult missing = run_players_tool({"del", "Bob", dir.file_path("nowhere/")});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.error, "talvo-players: " + dir.file_path("nowhere") + ": No such file or directory\n");
}

// A visit that could not be stored is in a pending record: the edit takes
// it in first (it ended before the edit), exactly once.
TEST(Edit, TakesInThePendingVisitsFirst) {
  TempDataDir dir;
  dir.write_players(fixture());
  game::DoorConfig config;
  config.data_dir = dir.prefix();
  std::string error;
  // The pending record holds the player before and after the visit: Bob went from 500 to 620 and
  // from 2 hands to 4. The call returns "" when it could not keep the visit, and the rest would
  // then test nothing.
  ASSERT_NE(game::keep_pending_visit(config, {bob(), with(bob(), 620, 4)}, error), "") << error;

  const ProcessResult result = run_players_tool({"set", "bob", "--hands", "10", dir.prefix()});
  EXPECT_EQ(result.exit_code, 0) << result.error;
  // The 4 shows the order: had the edit come before the pending visit, it would have said 2 -> 10.
  EXPECT_EQ(result.output, "set Bob: hands 4 -> 10, rank 3\n");
  // The balance of 620 comes from the visit and the 10 hands from the edit. Bob stays below Ann's
  // 700, so the order is unchanged.
  EXPECT_EQ(dir.read_file("player.dat"), encode_players({zed(), ann(), with(bob(), 620, 10), carol()}));
  // Nothing is left pending to be counted again.
  EXPECT_EQ(game::PendingVisits(config).listed(), 0u);
}

// The door's lock: while another program holds it, the edit waits and
// writes nothing; once it is free the edit goes on.
TEST(Edit, WaitsForTheDoorsLock) {
  TempDataDir dir;
  dir.write_players(fixture());
  const std::string before = dir.read_file("player.dat");
  game::DoorConfig config;
  config.data_dir = dir.prefix();
  // Held through a pointer so that the lock can be let go in the middle of the test.
  auto lock = std::make_unique<game::DataLock>(config, game::DataLock::Mode::kExclusive, 0);
  ASSERT_TRUE(lock->held()) << lock->error();

  // Runs on a thread of its own, because run_players_tool gives its result only when the tool has
  // ended, and the tool cannot end while this test holds the lock.
  auto edit = std::async(std::launch::async, [&] { return run_players_tool({"del", "Bob", dir.prefix()}); });
  // A timeout is the wanted result: after half a second the tool is still waiting.
  EXPECT_EQ(edit.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  EXPECT_EQ(dir.read_file("player.dat"), before);
  // Has to come before get(): the other way round, the test would wait for a tool that waits for
  // the test's own lock.
  lock.reset();
  const ProcessResult result = edit.get();
  EXPECT_EQ(result.exit_code, 0) << result.error;
  EXPECT_EQ(dir.read_file("player.dat"), encode_players({zed(), ann(), carol()}));
}

// A visit of the edited player is on: the caller looked the record up
// before the edit and wins 5 in one hand after it, then leaves.
struct VisitCase {
  // An edit made in the middle of a visit, and the records that must be stored once both are
  // through.
  const char* name;
  std::vector<std::string> words;  // before DATADIR
  std::vector<PlayerRecord> expected;
};

void PrintTo(const VisitCase& c, std::ostream* out) { *out << c.name; }

class EditDuringAVisit : public testing::TestWithParam<VisitCase> {};

TEST_P(EditDuringAVisit, TheVisitAddsItsChangeToTheEditedRecord) {
  using namespace game_visit;
  TempDataDir dir;
  dir.write_basics();
  // Ann is stored here without the stray byte of ann(), since the expected records below are built
  // from plain names.
  dir.write_players({zed(), player("Ann Example", 700, 3), bob()});
  testing_support::DoorVisit visit({.args = {"talvo", dir.prefix()}});
  testing_support::pass_opening(visit);
  // The cards are laid out before the visit starts. The third card, a 5, lies between the 3 and
  // the 8, so the hand is won.
  visit.clock().push(deal(card(3), card(8)));
  visit.clock().push(third(card(5)));
  visit.start();
  // The edit has to come after this point. Made earlier, it would be in the record the visit
  // reads, and no two changes would have to be brought together.
  testing_support::wait_for_menu(visit);  // Ann's record has been read

  std::vector<std::string> words = GetParam().words;
  words.push_back(dir.prefix());
  const ProcessResult edit = run_players_tool(words);
  ASSERT_EQ(edit.exit_code, 0) << edit.error;

  // P deals the hand, B bets on it and E leaves; the visit's result is in the file when finish()
  // has returned.
  for (const char* line : {"P", "B", "E"}) visit.type(line);
  ASSERT_EQ(visit.finish(), 0);
  const std::string stored = dir.read_file("player.dat");
  // The order counts as well, since the visit's change can move the player in the standings.
  EXPECT_EQ(stored, encode_players(GetParam().expected));
  EXPECT_EQ(dir.read_file("topten.lst"), game::top_ten_text(stored));
}

// Ann starts at 700 with 3 hands, and the visit adds 5 and one hand. It adds the difference and
// does not store the totals it reached: 705 and 4 written over the first case would lose the 2000,
// and over the second the hands set to 0. After the rename both names are in the file, Annie with
// the 700 and 3 she was renamed with.
INSTANTIATE_TEST_SUITE_P(
    Table, EditDuringAVisit,
    testing::Values(
        // Both count: the sysop's 2000, then the visit's +5 and one hand.
        VisitCase{"SetBalance", {"set", "ann example", "--balance", "2000"},
                  {player("Ann Example", 2005, 4), zed(), bob()}},
        VisitCase{"SetHands", {"set", "Ann Example", "--hands", "0"}, {zed(), player("Ann Example", 705, 1), bob()}},
        // The visit began with the record that the edit removed: it stores
        // it again, with its change, under the name it began with.
        VisitCase{"Delete", {"del", "Ann Example"}, {zed(), player("Ann Example", 705, 4), bob()}},
        VisitCase{"Rename", {"rename", "Ann Example", "Annie"},
                  {zed(), player("Ann Example", 705, 4), player("Annie", 700, 3), bob()}}),
    [](const testing::TestParamInfo<VisitCase>& param_info) { return param_info.param.name; });

}  // namespace
