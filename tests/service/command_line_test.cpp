// --version, --help and usage errors of the four programs and of the serve
// program that `vindel-host serve` runs, the door answering --help and
// --version without a host, and `serve` without its program.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "talvo_version.h"
#include "tests/support/run_process.h"
#include "tests/support/temp_data_dir.h"

namespace {

using testing_support::build_bin;
using testing_support::build_dir;
using testing_support::run_process;

// Runs each program once for every row of its table and compares exit status, standard output and
// standard error. The checks are EXPECTs, so a failing row is reported and the remaining rows
// still run.
TEST(CommandLine, VersionHelpAndUsageErrorsOfEveryProgram) {
  struct Case {
    std::vector<std::string> argv;  // after the program
    int exit_code;
    std::string output;             // exact, or a regex when it starts with '^'
    std::string error;              // exact
  };
  const std::string version = TALVO_VERSION;
  // Paths too long for where they go: a usage error with the other options.
  const std::string long_control = "/tmp/" + std::string(195, 'c');
  // The 200 bytes are the five of "/tmp/" plus 195 letters. The limit of 107 is what Linux leaves
  // of the 108 bytes of sun_path once the terminating null is counted.
  const std::string control_error = "--control: the path has 200 bytes; a socket's path takes at most 107";
  // Built from components of 99 bytes, well under the 255 a file name may have, so that only the
  // total length breaks a rule.
  std::string long_path;
  while (long_path.size() < 4096) long_path += "/" + std::string(99, 'd');
  // The loop adds 100 bytes a round and stops at 4100 after 41 rounds. The cut gives exactly 4096,
  // one byte more than the longest path accepted.
  long_path.resize(4096);
  // In the patterns, [^]* matches any text including line breaks, which a plain dot would not
  // cross in this regex grammar. Errors are compared whole, so a change to a message's wording or
  // to its closing hint must be made here too.
  const std::vector<std::pair<std::string, std::vector<Case>>> programs = {
      {"vindel-host",
       {
           {{"--version"}, 0, "vindel-host " + version + "\n", ""},
           {{"--help"}, 0, "^vindel-host: a multi-node BBS host[^]*Subcommands:[^]*serve[^]*", ""},
           {{"serve", "--help"}, 0, "^[^]*--config[^]*--log[^]*", ""},
           // The command's options are there also when its name is not the first word.
           {{"--help", "play"}, 0, "^[^]*--raw[^]*--line-mode[^]*", ""},
           {{"user", "sysop", "--help"}, 0, "^[^]*on\\|off[^]*", ""},
           {{}, 2, "", "vindel-host: A subcommand is required (see vindel-host --help)\n"},
           {{"--bogus"}, 2, "", "vindel-host: The following argument was not expected: --bogus (see vindel-host --help)\n"},
           {{"sevre", "--nodes", "4"}, 2, "",
            "vindel-host: The following arguments were not expected: sevre --nodes 4 (see vindel-host --help)\n"},
           {{"serve", "--nodes", "99"}, 2, "",
            "vindel-host serve: --nodes: Value 99 not in range 1 to 64 (see vindel-host serve --help)\n"},
           {{"serve", "--control", long_control}, 2, "",
            "vindel-host serve: " + control_error + " (see vindel-host serve --help)\n"},
           {{"nodes", "--control", long_control}, 2, "",
            "vindel-host nodes: " + control_error + " (see vindel-host nodes --help)\n"},
           {{"serve", "--log", "/tmp/" + std::string(300, 'l')}, 2, "",
            "vindel-host serve: --log: a name in the path has 300 bytes; a file name takes at most 255 "
            "(see vindel-host serve --help)\n"},
           {{"serve", "--host-key", long_path}, 2, "",
            "vindel-host serve: --host-key: the path has 4096 bytes; a path takes at most 4095 "
            "(see vindel-host serve --help)\n"},
           // SQLite takes the path with room for "-journal" after it.
           {{"serve", "--users", "/tmp/" + std::string(500, 'u')}, 2, "",
            "vindel-host serve: --users: the path has 505 bytes; the database's path takes at most 504 "
            "(see vindel-host serve --help)\n"},
           // A proxy's network is checked with the other options; the PROXY
           // header is taken from trusted proxies only, so there must be one.
           {{"serve", "--trusted-proxy", "10.0.0.0/8", "--trusted-proxy", "10.0.0.1/8"}, 2, "",
            "vindel-host serve: --trusted-proxy: \"10.0.0.1/8\" has bits set past its prefix (the network is "
            "10.0.0.0/8) (see vindel-host serve --help)\n"},
           {{"serve", "--trusted-proxy", "proxy.example"}, 2, "",
            "vindel-host serve: --trusted-proxy: \"proxy.example\" is no address/prefix (see vindel-host serve --help)\n"},
           {{"serve", "--proxy-protocol"}, 2, "",
            "vindel-host serve: --proxy-protocol needs a --trusted-proxy (see vindel-host serve --help)\n"},
           {{"play", "--ansi", "--plain"}, 2, "",
            "vindel-host play: --ansi and --plain exclude each other (see vindel-host play --help)\n"},
           {{"user", "sysop", "Ann", "maybe"}, 2, "",
            "vindel-host user sysop: on|off: maybe not in {on,off} (see vindel-host user sysop --help)\n"},
       }},
      // It parses the same words, then runs serve alone.
      {"libexec/vindel-host-serve",
       {
           {{"serve", "--nodes", "99"}, 2, "",
            "vindel-host serve: --nodes: Value 99 not in range 1 to 64 (see vindel-host serve --help)\n"},
           {{"user", "list"}, 2, "", "vindel-host-serve: only `vindel-host serve` runs here (see vindel-host --help)\n"},
           {{"serve", "--control", long_control}, 2, "",
            "vindel-host serve: " + control_error + " (see vindel-host serve --help)\n"},
       }},
      {"talvo",
       {
           {{"--version"}, 0, "talvo " + version + "\n", ""},
           {{"--help"}, 0, "^Usage: talvo DATADIR/\n[^]*", ""},
       }},
      {"talvo-players",
       {
           {{"--version"}, 0, "talvo-players " + version + "\n", ""},
           {{"--help"}, 0, "^Usage: talvo-players list FILE[^]*", ""},
           {{}, 2, "",
            "talvo-players: expected a command (list, check, set, del, rename or bulletin) (see talvo-players --help)\n"},
       }},
      {"talvo-deck",
       {
           {{"--version"}, 0, "talvo-deck " + version + "\n", ""},
           {{"--help"}, 0, "^Usage: talvo-deck SOURCE OUTPUT\n[^]*", ""},
           {{"one"}, 2, "", "talvo-deck: expected a SOURCE and an OUTPUT file (see talvo-deck --help)\n"},
       }},
  };
  for (const auto& [program, cases] : programs) {
    for (const Case& c : cases) {
      // A name with a slash is taken as a path below the build directory, as for the serve program
      // in libexec/; a bare name goes through build_bin.
      std::vector<std::string> argv = {program.find('/') == std::string::npos ? build_bin(program)
                                                                              : build_dir() + "/" + program};
      argv.insert(argv.end(), c.argv.begin(), c.argv.end());
      // The command line as typed, which identifies the failing row in the messages below.
      std::string what = program;
      for (const std::string& word : c.argv) what += " " + word;
      auto result = run_process(argv, "");
      EXPECT_EQ(result.exit_code, c.exit_code) << what << "\n" << result.error;
      // The empty check comes first because front() on an empty string is undefined.
      if (!c.output.empty() && c.output.front() == '^') {
        // The leading '^' is only the table's marker and is cut off. regex_match must cover the
        // whole output, which is why patterns for a part of a help text end in [^]*.
        EXPECT_TRUE(std::regex_match(result.output, std::regex(c.output.substr(1)))) << what << "\n" << result.output;
      } else {
        // An empty expectation is compared as well: a usage error must leave standard output
        // empty.
        EXPECT_EQ(result.output, c.output) << what;
      }
      // Checked for successful rows too, so --help and --version must write nothing to standard
      // error.
      EXPECT_EQ(result.error, c.error) << what;
    }
  }
}

// vindel-host copied into a tree of its own, where the serve program is
// missing or no program: `serve` says what failed and where.
TEST(CommandLine, ServeWithoutItsProgramSaysWhichFileFailed) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    const char* serve_program;  // its bytes; nullptr: no file
    // Applied only when there is a file; for the missing program the value is never used.
    fs::perms mode;
    // The system's text for the failed start: ENOENT, EACCES and ENOEXEC in the order of the
    // cases.
    const char* reason;
  };
  // Each case fails for one reason only. The second file has a valid "#!" line but no execute bit;
  // the third has every owner permission, but its contents are no format the kernel can run.
  for (const Case& c : {Case{"missing", nullptr, fs::perms::none, "No such file or directory"},
                        Case{"not executable", "#!/bin/sh\n", fs::perms::owner_read, "Permission denied"},
                        Case{"no program", "not a program\n", fs::perms::owner_all, "Exec format error"}}) {
    // A new tree for each case, so no serve program is left over from the one before.
    testing_support::TempDataDir tree;
    fs::create_directories(tree.file_path("bin"));
    fs::create_directories(tree.file_path("libexec"));
    // A real copy, since the error expected below names the libexec/ beside this bin/ and not the
    // build tree's. copy_file carries the permissions over, so the copy can be executed.
    fs::copy_file(build_bin("vindel-host"), tree.file_path("bin/vindel-host"));
    const std::string serve_program = tree.file_path("libexec/vindel-host-serve");
    if (c.serve_program != nullptr) {
      tree.write_file("libexec/vindel-host-serve", c.serve_program);
      // Replaces the whole mode, so owner_read leaves 0400. It follows the write because a file
      // without write permission could not be filled by an ordinary user.
      fs::permissions(serve_program, c.mode);
    }
    auto result = run_process({tree.file_path("bin/vindel-host"), "serve", "--port", "0"}, "");
    // Status 1, not the 2 of a usage error: the command line is valid and the failure comes when
    // the serve program is started.
    EXPECT_EQ(result.exit_code, 1) << c.what;
    EXPECT_EQ(result.error, "vindel-host serve: cannot run the serve program " + serve_program + ": " + c.reason + "\n")
        << c.what;
    EXPECT_EQ(result.output, "") << c.what;
  }
}

}  // namespace
