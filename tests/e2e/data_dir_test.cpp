// vindel-host play preparing its data directory from the shipped one: the
// door's files copied, a fresh password written, the checkout left alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <utility>
#include <string>

#include "tests/support/run_process.h"
#include "tests/support/temp_data_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::build_dir;
using testing_support::run_process;
using testing_support::TempDataDir;

std::string source_dir() { return TALVO_SOURCE_ROOT; }

// Reads in binary mode, so CR LF pairs survive and files can be compared byte for byte. A path
// that cannot be opened gives an empty string rather than an error.
std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The set makes the comparison independent of the order in which the directory lists its entries.
// Only names at the top level are collected, so a change inside a file does not show here.
std::set<std::string> names_in(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
  return names;
}

testing_support::ProcessResult play_in(const std::string& data_dir, const char* variant = "--plain") {
  // Enough empty lines for every press-ENTER prompt of the opening, then E.
  return run_process({build_dir() + "/bin/vindel-host", "play", "--raw", variant, "--name", "Ann Example"},
                     "\n\n\n\n\n\nE\n", {{"TALVO_DATA_DIR", data_dir}});
}

// The first `count` CR LF lines of `text`, and the rest.
std::pair<std::string, std::string> split_after_lines(const std::string& text, size_t count) {
  size_t end = 0;
  // Each search starts where the last line ended, and the 2 steps over the CR LF: for
  // "a\r\nb\r\nc" and a count of 2, end goes 0, 3, 6, which leaves "c" as the rest. The text must
  // hold at least `count` line ends.
  for (size_t line = 0; line < count; ++line) end = text.find("\r\n", end) + 2;
  return {text.substr(0, end), text.substr(end)};
}

TEST(PlayDataDir, IsPreparedFromTheShippedFilesWithAFreshPassword) {
  TempDataDir parent;
  const std::string data_dir = parent.file_path("new/data");  // created by the host
  const std::set<std::string> shipped_before = names_in(build_dir() + "/data");
  const std::set<std::string> source_before = names_in(source_dir() + "/data");

  auto result = play_in(data_dir);
  EXPECT_EQ(result.exit_code, 0) << result.error;
  const std::string config_path = data_dir + "/talvo.cfg";
  EXPECT_NE(result.error.find(config_path), std::string::npos) << "the sysop is not told where the password is";

  for (const char* name : {"talvo.dck", "talvo.ans", "talvo.asc", "rules.fil", "help.fil"}) {
    EXPECT_EQ(read_bytes(data_dir + "/" + name), read_bytes(build_dir() + "/data/" + name)) << name;
  }
  // 52 * 22 is 1144 bytes. The size is checked as well because read_bytes gives an empty string
  // for a missing file, and two empty strings would compare equal above.
  EXPECT_EQ(fs::file_size(data_dir + "/talvo.dck"), 52u * 22u);

  std::string config = read_bytes(config_path);
  std::string password;
  for (size_t start = 0, end; (end = config.find("\r\n", start)) != std::string::npos; start = end + 2) {
    std::string line = config.substr(start, end - start);
    // rfind with position 0 can match only at the start of the line. The prefix is nine characters
    // long, so substr(9) is what follows the space; once a password is found, later lines are
    // passed over.
    if (line.rfind("PASSWORD ", 0) == 0 && password.empty()) password = line.substr(9);
  }
  ASSERT_FALSE(password.empty()) << "no PASSWORD line in " << config;
  EXPECT_GE(password.size(), 12u);
  EXPECT_LE(password.size(), 24u);
  for (char c : password) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << password;
  // The cards come from the random source, not from a clock a script can time.
  EXPECT_NE(config.find("\r\nDRAWS RANDOM\r\n"), std::string::npos) << config;
  struct stat status {};
  ASSERT_EQ(::stat(config_path.c_str(), &status), 0);
  // 077 covers the permission bits of group and others: mode 0600 leaves 0, while 0640 would leave
  // 040 and fail.
  EXPECT_EQ(status.st_mode & 077, 0u) << "the password file is readable by others";

  // Playing wrote nothing into the checkout or the shipped directory.
  EXPECT_EQ(names_in(build_dir() + "/data"), shipped_before);
  EXPECT_EQ(names_in(source_dir() + "/data"), source_before);
  // The comparisons above only show that no name came or went. A file that was already there
  // before the run would pass them, so these names are looked for directly.
  for (const char* name : {"talvo.cfg", "player.dat", "topten.lst"}) {
    EXPECT_FALSE(fs::exists(source_dir() + "/data/" + name)) << name;
    EXPECT_FALSE(fs::exists(build_dir() + "/data/" + name)) << name;
  }
}

TEST(PlayDataDir, KeepsTheSysopsPasswordOnTheNextRun) {
  TempDataDir dir;
  // Only two files exist before the run, so one run shows both halves of the rule: files already
  // present keep their bytes, and a missing one such as talvo.dck is filled in.
  dir.write_config("PASSWORD my own word\r\n");
  dir.write_file("rules.fil", "our own rules\r\n");

  auto result = play_in(dir.path());
  EXPECT_EQ(result.exit_code, 0) << result.error;
  // Comparing the whole file also shows that no further setting, such as a DRAWS line, is added to
  // an existing config.
  EXPECT_EQ(dir.read_file("talvo.cfg"), "PASSWORD my own word\r\n");
  EXPECT_EQ(dir.read_file("rules.fil"), "our own rules\r\n");
  EXPECT_EQ(dir.read_file("talvo.dck"), read_bytes(build_dir() + "/data/talvo.dck"));
}

TEST(PlayDataDir, ACallerSeesTheShippedTitleAndTheRulesPaged) {
  TempDataDir dir;
  const std::string shipped = build_dir() + "/data/";
  const std::string plain_prompt = "\rPress [ENTER] to Continue...";

  auto plain = play_in(dir.path());
  EXPECT_EQ(plain.exit_code, 0) << plain.error;
  // The rules fill one page of 22 lines exactly, so the pause falls before
  // the table of pays.
  auto [first_page, second_page] = split_after_lines(read_bytes(shipped + "rules.fil"), 22);
  // Position 0 means the second page begins with this text. If rules.fil gains or loses a line
  // before the table, this check points at the split of 22 rather than at the long transcript
  // below.
  EXPECT_EQ(second_page.find("  What a bet pays."), 0u);
  // The expected text is one unbroken string, so it fixes the order of title, rules and pauses and
  // also that nothing else is shown between them.
  EXPECT_NE(plain.output.find(plain_prompt + read_bytes(shipped + "talvo.asc") + first_page + plain_prompt +
                              second_page + plain_prompt + "\rWelcome to Talvo Ann Example"),
            std::string::npos)
      << plain.output;

  auto ansi = play_in(dir.path(), "--ansi");
  EXPECT_EQ(ansi.exit_code, 0) << ansi.error;
  EXPECT_NE(ansi.output.find(read_bytes(shipped + "talvo.ans") + "\x1b[0;1;33m"), std::string::npos) << ansi.output;
}

}  // namespace
