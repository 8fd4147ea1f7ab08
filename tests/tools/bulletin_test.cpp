// talvo-players bulletin: the standings screen in each charset, byte for
// byte; a board's players alone; the screen's width; --out.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/players_tool.h"
#include "tests/support/run_process.h"
#include "tests/support/temp_data_dir.h"

namespace {

using testing_support::encode_players;
using testing_support::player;
using testing_support::ProcessResult;
using testing_support::run_players_tool;
using testing_support::TempDataDir;

// A code-page-437 letter (0x82, e acute) and a name that would send an
// escape sequence.
std::vector<game::PlayerRecord> fixture() {
  // The balances fall from 900 to -25, so the ranks 1 to 4 follow the order written here.
  return {player("Zed", 900, 7), player("Ann@NORTH", 500, 2), player("Jos\x82@north", 300, 1),
          player("Eve\x1b[5m", -25, 12)};
}

// Each line is 77 columns between two borders. The e acute comes out as a plain e, and of Eve's
// escape sequence only the ESC byte turns into '?': the printable "[5m" behind it stays, and
// without its ESC it is mere text.
const std::string kAsciiScreen =
    "+=============================================================================+\r\n"
    "|                               Talvo Standings                               |\r\n"
    "+-----------------------------------------------------------------------------+\r\n"
    "|      Rank    Player                              Hands        Balance       |\r\n"
    "+-----------------------------------------------------------------------------+\r\n"
    "|         1    Zed                                     7            900       |\r\n"
    "|         2    Ann@NORTH                               2            500       |\r\n"
    "|         3    Jose@north                              1            300       |\r\n"
    "|         4    Eve?[5m                                12            -25       |\r\n"
    "+=============================================================================+\r\n";

// The same layout with box characters. The single byte 0x82 becomes a two-byte letter here, so
// Jose's line only lines up when the padding is counted in columns and not in bytes.
const std::string kUtf8Screen =
    "╔═════════════════════════════════════════════════════════════════════════════╗\r\n"
    "║                               Talvo Standings                               ║\r\n"
    "╟─────────────────────────────────────────────────────────────────────────────╢\r\n"
    "║      Rank    Player                              Hands        Balance       ║\r\n"
    "╟─────────────────────────────────────────────────────────────────────────────╢\r\n"
    "║         1    Zed                                     7            900       ║\r\n"
    "║         2    Ann@NORTH                               2            500       ║\r\n"
    "║         3    José@north                              1            300       ║\r\n"
    "║         4    Eve?[5m                                12            -25       ║\r\n"
    "╚═════════════════════════════════════════════════════════════════════════════╝\r\n";

// The ANSI screen: a colour is sent where it changes, the frame in code
// page 437, the colour reset at the end.
std::string ansi_screen() {
  // Each colour begins with 0, which clears what was set before. Without it the bold of the title
  // would carry over into the frame, whose own sequence sets no bold.
  const std::string frame = "\x1b[0;36m", title = "\x1b[0;1;37m", heading = "\x1b[0;1;35m";
  const std::string rank = "\x1b[0;1;37m", name = "\x1b[0;1;33m", hands = "\x1b[0;1;36m", balance = "\x1b[0;1;32m";
  const std::string side = "\xBA", end = "\r\n";
  const std::string double_line(77, '\xCD'), single_line(77, '\xC4');
  const std::string rule = std::string("\xC7") + single_line + "\xB6" + end;
  // A row starts in the frame colour that the line before left on, so its left border needs no
  // sequence, and it goes back to that colour before the right border. The fields are 14, 35, 10
  // and 11 columns wide; with the 7 blanks they fill the 77 between the borders.
  auto row = [&](const std::string& r, const std::string& n, const std::string& h, const std::string& b) {
    return side + rank + r + name + n + hands + h + balance + b + "       " + frame + side + end;
  };
  // The frame colour is sent once at the top and again only after a text in another colour, so the
  // rules carry no sequence of their own. The title line is 31 + 15 + 31 = 77 columns between its
  // borders.
  return frame + "\xC9" + double_line + "\xBB" + end +                                              //
         side + title + std::string(31, ' ') + "Talvo Standings" + std::string(31, ' ') + frame + side + end +  //
         rule +                                                                                     //
         side + heading + "      Rank    Player                              Hands        Balance       " + frame +
         side + end +  //
         rule +        //
         row("         1    ", "Zed                                ", "     7    ", "        900") +
         row("         2    ", "Ann@NORTH                          ", "     2    ", "        500") +
         row("         3    ", "Jos\x82@north                         ", "     1    ", "        300") +
         row("         4    ", "Eve?[5m                            ", "    12    ", "        -25") +
         "\xC8" + double_line + "\xBC" + "\x1b[0m" + end;
}

TEST(Bulletin, DrawsTheStandingsInEachCharset) {
  TempDataDir dir;
  dir.write_players(fixture());
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"--ascii", kAsciiScreen}, {"--utf8", kUtf8Screen}, {"--ansi", ansi_screen()}};
  for (const auto& [charset, screen] : cases) {
    // The three runs read the same player file, so only the charset option can make their output
    // differ.
    const ProcessResult result = run_players_tool({"bulletin", charset, dir.prefix()});
    EXPECT_EQ(result.exit_code, 0) << charset << ": " << result.error;
    EXPECT_EQ(result.error, "") << charset;
    EXPECT_EQ(result.output, screen) << charset;
  }
}

// The player lines of an ASCII screen (between the heading's rule and the
// bottom).
std::vector<std::string> player_lines(const std::string& screen) {
  // Cuts the screen at each CR LF. The last line has to end with one too, since end + 2 is taken
  // as the start of the next line.
  std::vector<std::string> lines;
  for (size_t at = 0; at < screen.size();) {
    const size_t end = screen.find("\r\n", at);
    lines.push_back(screen.substr(at, end - at));
    at = end + 2;
  }
  // Five lines stand above the players (top, title, rule, heading, rule) and one below, so the ten
  // lines of a four-player screen give four. With fewer than six lines the two iterators would
  // cross, hence the empty list for output such as "".
  return lines.size() < 6 ? std::vector<std::string>{} : std::vector<std::string>(lines.begin() + 5, lines.end() - 1);
}

TEST(Bulletin, ABoardsPlayersAloneWithTheBoardInTheTitle) {
  TempDataDir dir;
  std::vector<game::PlayerRecord> records = fixture();
  // NORTHERN begins with NORTH, so this record would slip in if the tag were compared as a prefix.
  records.push_back(player("Bob@NORTHERN", 100, 1));  // another board
  // The tag is what follows the '@'; a name that merely equals it does not belong to the board.
  records.push_back(player("NORTH", 50, 1));          // no board at all
  records.push_back(player("Cy@North", 10, 3));
  dir.write_players(records);

  // The ranks are counted within the board: Ann is second in the whole file but first here.
  // Jose@north and Cy@North show that the case of the tag does not matter.
  const ProcessResult north = run_players_tool({"bulletin", "--ascii", "--board", "NORTH", dir.prefix()});
  EXPECT_EQ(north.exit_code, 0) << north.error;
  EXPECT_EQ(north.output,
            "+=============================================================================+\r\n"
            "|                           Talvo Standings - NORTH                           |\r\n"
            "+-----------------------------------------------------------------------------+\r\n"
            "|      Rank    Player                              Hands        Balance       |\r\n"
            "+-----------------------------------------------------------------------------+\r\n"
            "|         1    Ann@NORTH                               2            500       |\r\n"
            "|         2    Jose@north                              1            300       |\r\n"
            "|         3    Cy@North                                3             10       |\r\n"
            "+=============================================================================+\r\n");

  // A board without players is no error: the exit code stays 0 and one line takes the place of the
  // rows. This run also gives the tag in the --board=TAG form.
  const ProcessResult none = run_players_tool({"bulletin", "--ascii", "--board=SOUTH", dir.prefix()});
  EXPECT_EQ(none.exit_code, 0) << none.error;
  EXPECT_EQ(player_lines(none.output),
            std::vector<std::string>{
                "|                             No one on the list!                             |"});

  // The longer tag in lower case finds Bob alone, and the option may stand before the charset.
  const ProcessResult other = run_players_tool({"bulletin", "--board", "northern", "--ascii", dir.prefix()});
  EXPECT_EQ(player_lines(other.output),
            std::vector<std::string>{
                "|         1    Bob@NORTHERN                            1            100       |"});
}

// Every line is 79 columns however long the name and the numbers.
TEST(Bulletin, NoLineIsWiderThanTheScreen) {
  TempDataDir dir;
  // The widest values a record can hold: 31 name bytes, the lowest balance and the lowest hand
  // count. The balance is written as a subtraction because 2147483648 does not fit an int. Byte
  // 0xDB is a block character that takes three bytes in UTF-8, so byte counts and column counts
  // differ there.
  dir.write_players({player(std::string(31, '\xDB'), -2147483647 - 1, -32768), player(std::string(31, 'W'), 0, 0)});
  // Colour sequences take no columns on the screen, so they are removed before the lines are
  // measured.
  const std::regex colour("\x1b\\[[0-9;]*m");
  for (const char* charset : {"--ansi", "--ascii", "--utf8"}) {
    const ProcessResult result = run_players_tool({"bulletin", charset, dir.prefix()});
    ASSERT_EQ(result.exit_code, 0) << result.error;
    const std::string text = std::regex_replace(result.output, colour, "");
    // An assertion that stops the test, because the loop below relies on finding a CR LF for every
    // line.
    ASSERT_TRUE(text.ends_with("\r\n")) << charset;
    size_t lines = 0;
    for (size_t at = 0; at < text.size(); ++lines) {
      const size_t end = text.find("\r\n", at);
      const std::string line = text.substr(at, end - at);
      size_t columns = 0;
      // In UTF-8 the bytes of the form 10xxxxxx continue a character and are not counted: a border
      // of three bytes adds one column. In the other two charsets every byte is a column.
      for (const char c : line) columns += std::string_view(charset) != "--utf8" || (c & 0xC0) != 0x80;
      EXPECT_EQ(columns, 79u) << charset << " line " << lines << ": " << line;
      EXPECT_EQ(line.find('\n'), std::string::npos) << charset;
      at = end + 2;
    }
    // Top, title, rule, heading, rule, two players and bottom.
    EXPECT_EQ(lines, 8u) << charset;
  }
}

TEST(Bulletin, OutReplacesTheFileWhole) {
  TempDataDir dir;
  dir.write_players(fixture());
  // Old content that must be gone afterwards; the whole file is compared, so a bulletin appended
  // to it would fail.
  dir.write_file("standings.asc", "an old bulletin, longer than nothing");
  const ProcessResult result = run_players_tool({"bulletin", "--ascii", "--out", dir.file_path("standings.asc"), dir.prefix()});
  EXPECT_EQ(result.exit_code, 0) << result.error;
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(dir.read_file("standings.asc"), kAsciiScreen);
  EXPECT_FALSE(dir.exists("standings.asc.tmp"));

  // The folder does not exist, so the file cannot be written: exit code 1, with the path in the
  // message.
  const ProcessResult nowhere =
      run_players_tool({"bulletin", "--ascii", "--out", dir.file_path("no/such/standings.asc"), dir.prefix()});
  EXPECT_EQ(nowhere.exit_code, 1);
  EXPECT_NE(nowhere.error.find(dir.file_path("no/such/standings.asc")), std::string::npos) << nowhere.error;
}

TEST(Bulletin, AnEmptyDataDirectoryHasNoOneOnTheList) {
  TempDataDir dir;  // no player file yet: the door has had no caller
  // A missing player file counts as an empty list with exit code 0, unlike a damaged one, which
  // ends with 1 (UnsoundPlayerFile below).
  const ProcessResult result = run_players_tool({"bulletin", "--ascii", dir.path()});
  EXPECT_EQ(result.exit_code, 0) << result.error;
  EXPECT_EQ(player_lines(result.output),
            std::vector<std::string>{
                "|                             No one on the list!                             |"});
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> words;  // before DATADIR
  int exit_code;
  // "DIR/" stands for the data directory, whose path is known only when the test runs.
  std::string error;
};

// GoogleTest finds this overload by the argument's type and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class BulletinRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(BulletinRefusal, SaysWhy) {
  TempDataDir dir;
  // Four records of 38 bytes and one more byte make 153, which is no sound file. Every case runs
  // on it, yet only the last one reports it: wrong words are refused before the file is judged.
  dir.write_file("player.dat", encode_players(fixture()) + "x");
  std::vector<std::string> words = GetParam().words;
  words.push_back(dir.prefix());
  const ProcessResult result = run_players_tool(words);
  std::string error = GetParam().error;
  // Puts the real directory in for each "DIR/", which is four characters long; one message holds
  // it twice.
  for (size_t at; (at = error.find("DIR/")) != std::string::npos;) error.replace(at, 4, dir.prefix());
  EXPECT_EQ(result.exit_code, GetParam().exit_code);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.error, error);
}

// Ends the messages about a wrong command line; those about the data files go without it.
const std::string kSee = " (see talvo-players --help)\n";

// Exit code 2 means the command line was wrong, 1 that the data was. The tag of 31 characters is
// one over the limit. The case names become part of the test names, so they have to be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, BulletinRefusal,
    testing::Values(
        RefusalCase{"NoCharset", {"bulletin"}, 2,
                    "talvo-players: bulletin: give one of --ansi, --ascii and --utf8" + kSee},
        RefusalCase{"TwoCharsets", {"bulletin", "--ansi", "--utf8"}, 2,
                    "talvo-players: bulletin: give one of --ansi, --ascii and --utf8" + kSee},
        RefusalCase{"EmptyTag", {"bulletin", "--ansi", "--board="}, 2,
                    "talvo-players: --board: the tag may not be empty" + kSee},
        RefusalCase{"TagWithAnAt", {"bulletin", "--ansi", "--board", "a@b"}, 2,
                    "talvo-players: --board: a tag is printable ASCII without blanks or '@'" + kSee},
        RefusalCase{"TagTooLong", {"bulletin", "--ansi", "--board", std::string(31, 't')}, 2,
                    "talvo-players: --board: the tag is 31 bytes long; at most 30" + kSee},
        RefusalCase{"UnsoundPlayerFile", {"bulletin", "--ascii"}, 1,
                    "DIR/player.dat: 153 bytes is not a whole number of 38-byte player records (1 bytes over)\n"
                    "talvo-players: DIR/player.dat is not a sound player file\n"}),
    [](const testing::TestParamInfo<RefusalCase>& param_info) { return param_info.param.name; });

}  // namespace
