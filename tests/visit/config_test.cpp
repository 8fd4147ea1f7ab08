// The configuration file: what PASSWORD a file yields, what the caller is
// told when the file or the key is missing, and how DRAWS is read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "game/game_parts.h"
#include "tests/support/door_visit.h"
#include "tests/support/temp_data_dir.h"

namespace {

using testing_support::DoorVisit;
using testing_support::TempDataDir;

// Small configuration files are written into a temporary data directory and the outcome is
// compared with a table. Files that yield a password are read directly through read_config_of,
// which hands back the filled DoorConfig. Files that must fail go through a whole DoorVisit
// instead, because the outcome there is a text sent to the caller. Complaints about DRAWS go to
// standard error, so those cases capture that stream around the read.
const std::string kKeyError = "\rAn Error in Application Notify Sysop!";

// Reads the configuration of `dir` with a door that has no host: enough for
// every lookup that succeeds.
game::DoorConfig read_config_of(const std::string& prefix) {
  // The objects are built in order of dependence, as each takes a reference to an earlier one, and
  // they are destroyed in reverse. The nullptr stands where the host would be. The configuration
  // is returned by value, so it outlives the door it was read into.
  platform::Memory memory;
  testing_support::ScriptedClock clock;
  std::ostringstream console;
  platform::Machine machine(memory, clock, nullptr, 0x3000, console);
  hostlink::HostLink link(machine);
  game::Door door(link);
  game::read_config(door, prefix);
  return door.config;
}

// The name becomes part of the test's name, so it must be unique within the table and hold only
// letters, digits and underscores.
struct ValueCase {
  const char* name;
  std::string file;
  std::string password;
};

class ConfigValue : public testing::TestWithParam<ValueCase> {};

// The data directory is checked along with the password: read_config must keep the prefix exactly
// as given, trailing '/' included.
TEST_P(ConfigValue, FirstMatchingKeyLineGivesTheValue) {
  TempDataDir dir;
  dir.write_config(GetParam().file);
  game::DoorConfig config = read_config_of(dir.prefix());
  EXPECT_EQ(config.password, GetParam().password);
  EXPECT_EQ(config.data_dir, dir.prefix());
}

// Runs of blanks between words shrink to one and trailing blanks go, so "two     words   " gives
// "two words". Words of punctuation alone are dropped until the value starts: "- :: 4ever !x"
// loses "-" and "::" but keeps "!x". In the last case ';' and 78 dashes fill exactly 79 bytes, so
// the next piece starts right at PASSWORD.
INSTANTIATE_TEST_SUITE_P(
    Files, ConfigValue,
    testing::Values(
        ValueCase{"CrLf", "PASSWORD secret\r\n", "secret"},
        ValueCase{"BareLineFeeds", "; set up\nPASSWORD secret\nOTHER x\n", "secret"},
        ValueCase{"NoLineEndAtTheEnd", "OTHER x\r\nPASSWORD secret", "secret"},
        ValueCase{"LowerCaseKey", "password secret\r\n", "secret"},
        ValueCase{"MixedCaseKey", "Password Secret\r\n", "Secret"},
        ValueCase{"CommentsAndIndentedKeySkipped",
                  "; comment\r\n# comment\r\n\r\n PASSWORD indented\r\n\tPASSWORD tabbed\r\nPASSWORD real\r\n", "real"},
        ValueCase{"WordsJoinedByOneBlank", "PASSWORD   two     words   \r\n", "two words"},
        ValueCase{"EqualsSignStandingAlone", "PASSWORD = secret\r\n", "secret"},
        ValueCase{"PunctuationWordsDroppedOnlyBeforeTheValue", "PASSWORD - :: 4ever !x\r\n", "4ever !x"},
        ValueCase{"FirstOfTwoLines", "PASSWORD first\r\nPASSWORD second\r\n", "first"},
        ValueCase{"KeyMustBeTheWholeWord", "PASSWORDS no\r\nPASS no\r\nPASSWORD yes\r\n", "yes"},
        ValueCase{"TwentyFourCharacters", "PASSWORD abcdefghijklmnopqrstuvwx\r\n", "abcdefghijklmnopqrstuvwx"},
        // A line of more than 79 bytes is read as several lines: here the
        // second piece of a comment is a key line of its own.
        ValueCase{"LongLineSplitAt79Bytes", ";" + std::string(78, '-') + "PASSWORD hidden\r\n", "hidden"}),
    [](const testing::TestParamInfo<ValueCase>& param_info) { return param_info.param.name; });

// An empty log means that standard error must stay empty. Otherwise it holds just the end of the
// line; the test puts the program name and the file's path before it.
struct DrawsCase {
  const char* name;
  std::string file;
  bool random;
  std::string log;  // what the sysop is told on standard error
};

class ConfigDraws : public testing::TestWithParam<DrawsCase> {};

// Every file in this table also holds a valid PASSWORD line, because a missing key would end the
// door before its settings could be compared. Checking the password again shows that a DRAWS line
// before or after it does not disturb it.
TEST_P(ConfigDraws, OnlyAFirstDrawsLineOfRandomSetsRandomDraws) {
  TempDataDir dir;
  dir.write_config(GetParam().file);
  testing::internal::CaptureStderr();
  game::DoorConfig config = read_config_of(dir.prefix());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(config.random_draws, GetParam().random);
  EXPECT_EQ(config.password, "secret");
  EXPECT_EQ(log, GetParam().log.empty() ? "" : "talvo: " + dir.prefix() + "talvo.cfg: " + GetParam().log + "\n");
}

// The whole value is compared, not its first word, so "RANDOM please" is refused. The first DRAWS
// line decides even when it has no value: in KeyAlone the later DRAWS RANDOM is not used.
INSTANTIATE_TEST_SUITE_P(
    Files, ConfigDraws,
    testing::Values(
        DrawsCase{"Random", "PASSWORD secret\r\nDRAWS RANDOM\r\n", true, ""},
        DrawsCase{"BeforeThePassword", "DRAWS RANDOM\nPASSWORD secret", true, ""},
        DrawsCase{"AnyCaseAndSpacing", "PASSWORD secret\r\ndraws   =   Random   \r\n", true, ""},
        DrawsCase{"NoDrawsLine", "PASSWORD secret\r\n; DRAWS RANDOM\r\n", false, ""},
        DrawsCase{"Clock", "PASSWORD secret\r\nDRAWS clock\r\n", false, ""},
        DrawsCase{"IndentedLineIsAComment", "PASSWORD secret\r\n DRAWS RANDOM\r\n", false, ""},
        DrawsCase{"TabIsNoSeparator", "PASSWORD secret\r\nDRAWS\tRANDOM\r\n", false, ""},
        DrawsCase{"FirstLineCounts", "PASSWORD secret\r\nDRAWS CLOCK\r\nDRAWS RANDOM\r\n", false, ""},
        // A mistyped value keeps the clock and tells the sysop.
        DrawsCase{"OtherValue", "PASSWORD secret\r\nDRAWS RANDOMLY\r\n", false,
                  "the DRAWS value \"RANDOMLY\" is neither RANDOM nor CLOCK; cards are drawn by the clock"},
        DrawsCase{"MoreWords", "PASSWORD secret\r\nDRAWS RANDOM please\r\n", false,
                  "the DRAWS value \"RANDOM please\" is neither RANDOM nor CLOCK; cards are drawn by the clock"},
        DrawsCase{"KeyAlone", "PASSWORD secret\r\nDRAWS =\r\nDRAWS RANDOM\r\n", false,
                  "a DRAWS line without a value; cards are drawn by the clock"}),
    [](const testing::TestParamInfo<DrawsCase>& param_info) { return param_info.param.name; });

struct FailureCase {
  const char* name;
  std::string file;
};

class ConfigKeyMissing : public testing::TestWithParam<FailureCase> {};

// The case's file is written after write_basics so that it is the one the door finds. The door
// ends with code 0 even on this error, so the text is what tells the failure apart.
TEST_P(ConfigKeyMissing, EndsTheDoorWithTheApplicationError) {
  TempDataDir dir;
  dir.write_basics();
  dir.write_config(GetParam().file);
  DoorVisit visit({.args = {"talvo", dir.prefix()}});
  visit.type("");
  EXPECT_EQ(visit.run(), 0);
  EXPECT_EQ(visit.texts(), std::vector<std::string>{kKeyError});
}

// A tab or '=' directly after the key makes it part of a longer word: "PASSWORD=secret" is one
// word and does not match. With 25 characters the password is one past the longest accepted in the
// ConfigValue table.
INSTANTIATE_TEST_SUITE_P(
    Files, ConfigKeyMissing,
    testing::Values(FailureCase{"Empty", ""}, FailureCase{"OnlyComments", "; one\r\n# two\r\n three\r\n"},
                    FailureCase{"IndentedKeyOnly", " PASSWORD secret\r\n"},
                    FailureCase{"TabIsNoSeparator", "PASSWORD\tsecret\r\n"},
                    FailureCase{"EqualsSignWithoutBlank", "PASSWORD=secret\r\n"},
                    FailureCase{"OtherKeysOnly", "NAME x\r\nPASS y\r\n"},
                    // Choices of this door: a key line without a value counts
                    // as a missing key (later lines are not read), and so
                    // does a password too long for its 24 characters.
                    FailureCase{"KeyAlone", "PASSWORD\r\nPASSWORD later\r\n"},
                    FailureCase{"OnlyPunctuationAfterTheKey", "PASSWORD = ;\r\n"},
                    FailureCase{"TwentyFiveCharacters", "PASSWORD abcdefghijklmnopqrstuvwxy\r\n"}),
    [](const testing::TestParamInfo<FailureCase>& param_info) { return param_info.param.name; });

TEST(ConfigFile, MissingFileNamesThePathAsFormed) {
  TempDataDir dir;
  // The directory is left empty, so opening the file is what fails. The prefix is joined to the
  // file name with no separator added: a path /tmp/x without its '/' is reported as
  // /tmp/xtalvo.cfg.
  for (const std::string& prefix : {dir.prefix(), dir.path()}) {  // with and without the trailing '/'
    DoorVisit visit({.args = {"talvo", prefix}});
    EXPECT_EQ(visit.run(), 0);
    EXPECT_EQ(visit.texts(), std::vector<std::string>{"\rError opening file " + prefix + "talvo.cfg"});
  }
}

// The two long directory names and their slashes add 123 characters to the temporary path, so a
// short fixed-size path buffer would cut the name and miss the file.
TEST(ConfigFile, ADataDirectoryOfAnyLengthIsUsedWhole) {
  TempDataDir dir;
  const std::string deep = dir.path() + "/" + std::string(60, 'd') + "/" + std::string(60, 'e') + "/";
  std::filesystem::create_directories(deep);
  // The unnamed stream is closed at the end of this statement, so the bytes are in the file before
  // it is read.
  std::ofstream(deep + "talvo.cfg") << "PASSWORD deep\r\n";
  game::DoorConfig config = read_config_of(deep);
  EXPECT_EQ(config.password, "deep");
  EXPECT_EQ(config.data_dir, deep);
  EXPECT_EQ(config.path("player.dat"), deep + "player.dat");
}

}  // namespace
