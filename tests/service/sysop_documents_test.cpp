// The sysop's documents against the programs they describe: the man page
// of vindel-host (from the build tree) has a section for every command and
// the FILES, ENVIRONMENT and EXIT STATUS sections, and holds each help text
// once; the shipped configuration file lists exactly the keys that
// `vindel-host serve --help` lists, with values that serve takes; and the
// options that exist for tests show in no help, page or error.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "host/config/config_file.h"
#include "tests/support/run_process.h"
#include "tests/support/temp_data_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::build_bin;
using testing_support::build_dir;
using testing_support::run_process;

const std::string kShippedConfiguration = std::string(TALVO_SOURCE_ROOT) + "/packaging/examples/vindel-host.toml";

std::string help_of(const std::vector<std::string>& words) {
  std::vector<std::string> argv = {build_bin("vindel-host")};
  argv.insert(argv.end(), words.begin(), words.end());
  argv.push_back("--help");
  auto result = run_process(argv, "");
  EXPECT_EQ(result.exit_code, 0) << result.error;
  return result.output;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The entries of one part of a CLI11 help ("Subcommands:", "Options:",
// "Positionals:"): each entry's first column and the rest of its line.
std::vector<std::pair<std::string, std::string>> entries_of(const std::string& help, const std::string& part) {
  static const std::regex kEntry("  (\\S(?:\\S| (?! ))*)(?: {2,}(.*))?");
  std::vector<std::pair<std::string, std::string>> entries;
  bool inside = false;
  for (const std::string& line : lines_of(help)) {
    if (!line.empty() && line[0] != ' ') inside = line == part;
    std::smatch match;
    if (inside && std::regex_match(line, match, kEntry)) entries.emplace_back(match[1], match[2]);
  }
  return entries;
}

// A command the page must have a section for: its words, its names as its
// parent's help lists them ("door, door32"), and its one-line description.
struct Command {
  std::vector<std::string> words;
  std::string listed;
  std::string description;
};

// Every command without subcommands of its own, as the helps list them.
std::vector<Command> leaf_commands() {
  std::vector<Command> commands;
  for (const auto& [listed, description] : entries_of(help_of({}), "Subcommands:")) {
    const std::string name = listed.substr(0, listed.find(','));
    auto children = entries_of(help_of({name}), "Subcommands:");
    if (children.empty()) commands.push_back({{name}, listed, description});
    for (const auto& [child, child_description] : children) {
      commands.push_back({{name, child}, name + " " + child, child_description});
    }
  }
  return commands;
}

// The keys that serve's help lists: its long options and positionals, but
// the run's own --help and --config.
std::set<std::string> keys_of_serve_help() {
  const std::string help = help_of({"serve"});
  std::set<std::string> keys;
  for (const auto& [column, text] : entries_of(help, "Positionals:")) keys.insert(column.substr(0, column.find(' ')));
  static const std::regex kLongName("--([a-z0-9-]+)");
  for (const auto& [column, text] : entries_of(help, "Options:")) {
    std::smatch match;
    if (std::regex_search(column, match, kLongName)) keys.insert(match[1]);
  }
  keys.erase("help");
  keys.erase("config");
  return keys;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The shipped configuration's keys: set (`key = ...`) or commented out
// (`# key = ...`), each with its line.
std::map<std::string, std::vector<std::string>> keys_of_shipped_configuration(bool commented) {
  static const std::regex kSet("([a-z][a-z0-9-]*) *=.*");
  static const std::regex kCommented("#[ \t]*([a-z][a-z0-9-]*) *=(.*)");
  std::map<std::string, std::vector<std::string>> keys;
  for (const std::string& line : lines_of(read_file(kShippedConfiguration))) {
    std::smatch match;
    if (std::regex_match(line, match, commented ? kCommented : kSet)) {
      keys[match[1]].push_back(commented ? match[1].str() + " =" + match[2].str() : line);
    }
  }
  return keys;
}

// Serve's real command line, with a configuration file applied: the error,
// or "" when the file was taken.
std::string apply_to_serve(const std::string& path) {
  host::CommandLine line;
  char program[] = "vindel-host";
  char serve[] = "serve";
  char* argv[] = {program, serve, nullptr};
  EXPECT_FALSE(line.parse(2, argv).has_value());
  try {
    host::apply_config_file(*line.serve_command, path);
  } catch (const host::ConfigError& error) {
    return error.what();
  }
  return "";
}

// The man page: its roff source, and the text a reader sees (requests,
// fonts and escapes taken out), each heading of a section on a line of its
// own as "SH HEADING".
class ManPage : public testing::Test {
 protected:
  void SetUp() override {
    const std::string page = build_dir() + "/packaging/man/vindel-host.1.gz";
    if (!fs::exists(page)) {
      if (run_process({"/bin/sh", "-c", "command -v help2man"}, "").exit_code != 0) {
        GTEST_SKIP() << "help2man is not installed, so the build made no man pages (scripts/setup installs it)";
      }
      FAIL() << page << " is missing although help2man is installed";
    }
    auto unzipped = run_process({"gzip", "-dc", page}, "");
    ASSERT_EQ(unzipped.exit_code, 0) << unzipped.error;
    for (const std::string& line : lines_of(unzipped.output)) {
      if (line.rfind(".SH ", 0) == 0) {
        std::string heading = line.substr(4);
        heading.erase(std::remove(heading.begin(), heading.end(), '"'), heading.end());
        headings_.push_back(heading);
        text_ += "SH " + heading + "\n";
      } else if (line.rfind(".\\\"", 0) != 0) {
        text_ += plain(line) + "\n";
      }
    }
  }

  static std::string plain(std::string line) {
    if (!line.empty() && line[0] == '.') {
      // A request: what it sets in a font stays ("B vindel-host" -> "vindel-host").
      const size_t space = line.find(' ');
      line = space == std::string::npos ? "" : line.substr(space + 1);
    }
    static const std::regex kFont("\\\\f[BIRP]|\\\\[,/&]");
    line = std::regex_replace(line, kFont, "");
    static const std::regex kDash("\\\\-");
    line = std::regex_replace(line, kDash, "-");
    static const std::regex kBackslash("\\\\e");
    return std::regex_replace(line, kBackslash, "\\");
  }

  size_t count(const std::string& what) const {
    size_t found = 0;
    for (size_t at = text_.find(what); at != std::string::npos; at = text_.find(what, at + what.size())) ++found;
    return found;
  }

  std::vector<std::string> headings_;
  std::string text_;
};

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

TEST_F(ManPage, HasASectionForEveryCommandAndTheSysopsSections) {
  auto has = [&](const std::string& heading) {
    return std::find(headings_.begin(), headings_.end(), heading) != headings_.end();
  };
  // The commands that a sysop looks up, also when a help stops listing one.
  for (const char* command : {"PLAY", "SERVE", "DOOR, DOOR32", "USER ADD", "USER LIST", "USER PASSWD", "USER SYSOP",
                              "USER DEL", "USER UNLOCK", "NODES", "PAGE", "KICK", "SHUTDOWN"}) {
    EXPECT_TRUE(has(std::string("COMMAND: ") + command)) << command << "\n" << text_;
  }
  // And every command that the helps list now.
  for (const Command& command : leaf_commands()) {
    EXPECT_TRUE(has("COMMAND: " + upper(command.listed))) << command.listed;
  }
  for (const char* section : {"DESCRIPTION", "OPTIONS", "CONFIGURATION FILE", "CONTROL SOCKET", "HOLDS",
                              "EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES", "SEE ALSO"}) {
    EXPECT_TRUE(has(section)) << section;
  }
  const size_t description = text_.find("SH DESCRIPTION\n");
  const std::string described = text_.substr(description, text_.find("SH OPTIONS\n") - description);
  for (const char* drop_file : {"DOOR32.SYS", "DOOR.SYS", "DORINFOn.DEF", "CHAIN.TXT"}) {
    EXPECT_NE(described.find(drop_file), std::string::npos) << drop_file << "\n" << described;
  }
  for (const char* subject : {"--json", "--hold-after", "--hold-minutes", "user unlock", "RUNTIME_DIRECTORY",
                              "/etc/talvo/vindel-host.toml", "/var/log/talvo/"}) {
    EXPECT_NE(text_.find(subject), std::string::npos) << subject;
  }
}

TEST_F(ManPage, HoldsEachHelpTextOnce) {
  // The program's own description is the page's NAME, and only that.
  const std::string first_line = lines_of(help_of({})).front();
  const std::string description = first_line.substr(first_line.find(": ") + 2);
  EXPECT_EQ(count(description), 1u) << description << "\n" << text_;
  for (const Command& command : leaf_commands()) {
    EXPECT_EQ(count(command.description), 1u) << command.listed << ": " << command.description;
    // Its usage, in its own section alone (the help names the program by
    // the path it was run from, the page by its name).
    const std::string help = help_of(command.words);
    const size_t usage_at = help.find("Usage: " + build_bin("vindel-host") + " ");
    ASSERT_NE(usage_at, std::string::npos) << help;
    std::string usage = help.substr(usage_at, help.find('\n', usage_at) - usage_at);
    usage.replace(7, build_bin("vindel-host").size(), "vindel-host");
    EXPECT_EQ(count(usage + "\n"), 1u) << usage;
  }
}

TEST_F(ManPage, ListsTheKeysOfServeHelpAndNoOptionForTests) {
  const std::string start = "The keys: ";
  const size_t keys = text_.find(start);
  ASSERT_NE(keys, std::string::npos) << text_;
  EXPECT_EQ(count(start), 1u);
  std::string key_list = text_.substr(keys + start.size(), text_.find(".\n", keys) - keys - start.size());
  std::set<std::string> listed;
  for (size_t at = 0; at <= key_list.size();) {
    const size_t end = std::min(key_list.find(", ", at), key_list.size());
    listed.insert(key_list.substr(at, end - at));
    at = end + 2;
  }
  EXPECT_EQ(listed, keys_of_serve_help()) << key_list;
  EXPECT_EQ(text_.find("test-minute-ms"), std::string::npos);
  EXPECT_EQ(text_.find("for tests"), std::string::npos);
}

TEST(ShippedConfiguration, ListsEveryKeyOfServeHelpAndNoOther) {
  const std::set<std::string> help_keys = keys_of_serve_help();
  ASSERT_GT(help_keys.size(), 20u);
  std::set<std::string> shipped_keys;
  for (bool commented : {false, true}) {
    for (const auto& [key, lines] : keys_of_shipped_configuration(commented)) shipped_keys.insert(key);
  }
  for (const std::string& key : help_keys) EXPECT_TRUE(shipped_keys.count(key)) << "missing in the shipped file: " << key;
  for (const std::string& key : shipped_keys) EXPECT_TRUE(help_keys.count(key)) << "no key of serve --help: " << key;
}

TEST(ShippedConfiguration, ServeTakesItsValuesSetAndCommentedOut) {
  EXPECT_EQ(apply_to_serve(kShippedConfiguration), "");
  // A commented-out key, once set, is taken too, but for a file or a
  // directory that it names and that is not on this machine.
  static const std::regex kPath("\"(/[^\"]*)\"");
  testing_support::TempDataDir dir;
  for (const auto& [key, lines] : keys_of_shipped_configuration(true)) {
    for (const std::string& line : lines) {
      dir.write_file("one.toml", line + "\n");
      const std::string error = apply_to_serve(dir.file_path("one.toml"));
      std::smatch path;
      const bool missing_path = std::regex_search(line, path, kPath) && !fs::exists(path[1].str()) &&
                                error.find(path[1].str()) != std::string::npos;
      EXPECT_TRUE(error.empty() || missing_path) << line << ": " << error;
    }
  }
}

// Options that exist for tests (--test-minute-ms) are in no help and not
// among the keys that an unknown key's error lists.
TEST(OptionsForTests, ShowInNoHelpAndNoKeyList) {
  auto for_tests = [](const std::string& text) {
    return text.find("--test-") != std::string::npos || text.find("for tests") != std::string::npos;
  };
  EXPECT_FALSE(for_tests(help_of({})));
  for (const Command& command : leaf_commands()) {
    EXPECT_FALSE(for_tests(help_of(command.words))) << command.listed;
  }

  testing_support::TempDataDir dir;
  dir.write_file("unknown.toml", "port-number = 23\n");
  const std::string error = apply_to_serve(dir.file_path("unknown.toml"));
  EXPECT_NE(error.find("unknown key \"port-number\" (the keys are: nodes, "), std::string::npos) << error;
  EXPECT_NE(error.find("ssh-port"), std::string::npos) << error;
  EXPECT_EQ(error.find("test-minute-ms"), std::string::npos) << error;
}

}  // namespace
