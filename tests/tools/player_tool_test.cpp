// talvo-players on sound and broken player files, as the sysop sees it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/run_process.h"
#include "tests/support/temp_data_dir.h"

namespace {

using testing_support::build_bin;

using testing_support::encode_players;
using testing_support::player;
using testing_support::run_process;
using testing_support::TempDataDir;

// Runs the real program with empty standard input, so output, errors and exit code are what a
// sysop would get at the shell.
testing_support::ProcessResult players(const std::string& command, const std::string& path) {
  return run_process({build_bin("talvo-players"), command, path}, "");
}

TEST(PlayerTool, ListsEveryPlayerInFileOrder) {
  TempDataDir dir;
  // "Ann Example" ends with its NUL at index 11, so the 'Z' at index 20 lies behind it and must
  // not show up in the list.
  game::PlayerRecord ann = player("Ann Example", 700, 3);
  ann.name[20] = 'Z';  // bytes behind the NUL mean nothing
  // Bytes that could upset a terminal must come out as text: 0x82 as \x82 and the escape byte as
  // \x1B, while a real backslash is doubled so that it cannot be mistaken for such an escape. The
  // smallest 32-bit balance is written as -2147483647 - 1 because 2147483648 does not fit an int
  // before the minus sign is applied.
  dir.write_players({ann, player("BOB \x82l\x1b[2J\\", -25, 12), player("Carol", -2147483647 - 1, -1)});

  auto result = players("list", dir.file_path("player.dat"));
  EXPECT_EQ(result.exit_code, 0) << result.error;
  EXPECT_EQ(result.output,
            "Rank  Name                                 Balance   Hands\n"
            "   1  Ann Example                              700       3\n"
            "   2  BOB \\x82l\\x1B[2J\\\\                       -25      12\n"
            "   3  Carol                            -2147483648      -1\n");
  EXPECT_EQ(result.error, "");
}

TEST(PlayerTool, ChecksASoundFile) {
  TempDataDir dir;
  dir.write_players({player("Ann Example", 700, 3), player("Bob", 500, 1)});
  auto result = players("check", dir.file_path("player.dat"));
  EXPECT_EQ(result.exit_code, 0) << result.error;
  EXPECT_EQ(result.output, dir.file_path("player.dat") + ": a sound player file of 2 players\n");

  // The door creates an empty file for its first caller: no players yet.
  dir.write_file("empty.dat", "");
  auto empty_check = players("check", dir.file_path("empty.dat"));
  EXPECT_EQ(empty_check.exit_code, 0);
  EXPECT_EQ(empty_check.output, dir.file_path("empty.dat") + ": a sound player file of 0 players\n");
  // An empty file is not an error for list either: it prints the heading and no rows.
  auto empty_list = players("list", dir.file_path("empty.dat"));
  EXPECT_EQ(empty_list.exit_code, 0);
  EXPECT_EQ(empty_list.output, "Rank  Name                                 Balance   Hands\n");
}

// One row of the table: the raw bytes of a player file and all the problems that must be reported
// for it, in order.
struct BrokenFile {
  const char* name;
  std::string bytes;
  std::vector<std::string> problems;  // after "FILE: "
};

void PrintTo(const BrokenFile& c, std::ostream* out) { *out << c.name; }

// A name of 32 characters fills the whole field and leaves no room for a NUL, so each of these
// records is broken.
std::string many_unterminated(size_t count) {
  std::vector<game::PlayerRecord> records(count, player(std::string(32, 'X'), 1, 1));
  return encode_players(records);
}

class BrokenPlayerFile : public testing::TestWithParam<BrokenFile> {};

// Both commands must refuse the file in the same way: one line for each problem, a closing line,
// exit code 1 and nothing on standard output. So list may not print the sound records of a file
// that also holds a broken one, as in NameWithoutNul, where the first record is good.
TEST_P(BrokenPlayerFile, IsRefusedByListAndCheckWithItsProblems) {
  TempDataDir dir;
  dir.write_file("player.dat", GetParam().bytes);
  const std::string path = dir.file_path("player.dat");
  std::string expected;
  for (const std::string& problem : GetParam().problems) expected += path + ": " + problem + "\n";
  expected += "talvo-players: " + path + " is not a sound player file\n";
  for (const char* command : {"list", "check"}) {
    auto result = players(command, path);
    EXPECT_EQ(result.exit_code, 1) << command;
    EXPECT_EQ(result.output, "") << command;
    EXPECT_EQ(result.error, expected) << command;
  }
}

// The size is checked against whole records of 38 bytes: 40 leaves 2 over, and 37 is less than one
// record, so all 37 are over. TextFile has 76 bytes, exactly two records, so its size passes and
// only the names give it away. Record n begins at byte (n - 1) * 38, which puts record 10 at 342.
// At most ten such records are listed one by one; of the 12 in the last row, the other 2 are only
// counted.
INSTANTIATE_TEST_SUITE_P(
    Table, BrokenPlayerFile,
    testing::Values(
        BrokenFile{"TwoBytesOver", encode_players({player("Ann", 1, 1)}) + "xy",
                   {"40 bytes is not a whole number of 38-byte player records (2 bytes over)"}},
        BrokenFile{"ShortOfOneRecord", std::string(37, '\0'),
                   {"37 bytes is not a whole number of 38-byte player records (37 bytes over)"}},
        BrokenFile{"NameWithoutNul",
                   encode_players({player("Ann", 1, 1), player(std::string(32, 'N'), 1, 1)}),
                   {"record 2 (at byte 38): the name has no NUL within its 32 bytes"}},
        BrokenFile{"TextFile", std::string(76, 'a'),
                   {"record 1 (at byte 0): the name has no NUL within its 32 bytes",
                    "record 2 (at byte 38): the name has no NUL within its 32 bytes"}},
        BrokenFile{"ManyNamesWithoutNul", many_unterminated(12),
                   {"record 1 (at byte 0): the name has no NUL within its 32 bytes",
                    "record 2 (at byte 38): the name has no NUL within its 32 bytes",
                    "record 3 (at byte 76): the name has no NUL within its 32 bytes",
                    "record 4 (at byte 114): the name has no NUL within its 32 bytes",
                    "record 5 (at byte 152): the name has no NUL within its 32 bytes",
                    "record 6 (at byte 190): the name has no NUL within its 32 bytes",
                    "record 7 (at byte 228): the name has no NUL within its 32 bytes",
                    "record 8 (at byte 266): the name has no NUL within its 32 bytes",
                    "record 9 (at byte 304): the name has no NUL within its 32 bytes",
                    "record 10 (at byte 342): the name has no NUL within its 32 bytes",
                    "2 more records whose name has no NUL"}}),
    [](const testing::TestParamInfo<BrokenFile>& param_info) { return param_info.param.name; });

TEST(PlayerTool, ReportsAFileItCannotRead) {
  TempDataDir dir;
  auto missing = players("list", dir.file_path("player.dat"));
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.error, "talvo-players: " + dir.file_path("player.dat") + ": No such file or directory\n");

  // A directory exists, so it cannot fail like the missing file above; it has a message of its own
  // instead of a complaint about its size or records.
  auto directory = players("check", dir.path());
  EXPECT_EQ(directory.exit_code, 1);
  EXPECT_EQ(directory.error, "talvo-players: " + dir.path() + ": is a directory\n");
}

TEST(PlayerTool, RefusesAnUnknownCommand) {
  TempDataDir dir;
  // The file is there and can be read, so the unknown command is the only thing to complain about.
  // It gives exit code 2, where a file that is broken or cannot be read gives 1.
  dir.write_players({});
  auto result = players("show", dir.file_path("player.dat"));
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.error, "talvo-players: unknown command \"show\" (see talvo-players --help)\n");
}

}  // namespace
