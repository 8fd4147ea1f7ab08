// A TOML file of a command's options: keys, the command line winning,
// errors that name the line, and refusing what is no regular file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "host/config/config_file.h"
#include "tests/support/run_process.h"
#include "tests/support/temp_data_dir.h"
#include "tests/telnet/host_process.h"

namespace {

using testing_support::build_bin;
using testing_support::HostProcess;
using testing_support::TempDataDir;

// A command shaped like serve: a ranged number, a string, a flag, a checked
// choice and a positional list.
struct Command {
  // Members are initialized in declaration order, so app has to stay above serve, whose
  // initializer already calls into it.
  CLI::App app{"test"};
  CLI::App* serve = app.add_subcommand("serve");
  int nodes = 4;
  std::string address = "127.0.0.1";
  bool no_register = false;
  std::string log = "stderr";
  std::string config;
  std::vector<std::string> door;

  // CLI11 keeps references to the members bound here and writes through them while parsing, so a
  // Command must stay where it was built. The file's keys follow the option names, not the
  // variables: the key charset ends up in log.
  Command() {
    serve->add_option("--nodes", nodes)->check(CLI::Range(1, 64));
    serve->add_option("--address", address);
    serve->add_flag("--no-register", no_register);
    serve->add_option("--charset", log)->check(CLI::IsMember({"cp437", "utf8"}));
    serve->add_option("--config", config);
    serve->add_option("door", door);
  }
  void run(std::vector<std::string> args, const std::string& path) {
    args.insert(args.begin(), "serve");
    // CLI11 takes a vector of arguments last one first. With "serve" put in front, {"--nodes",
    // "2"} becomes {"2", "--nodes", "serve"}, and the parser meets the subcommand before its
    // options.
    std::reverse(args.begin(), args.end());
    app.parse(args);
    // The file comes after the parse, when it is already known which options the command line
    // gave. The path is passed in directly, so these cases never use --config itself.
    host::apply_config_file(*serve, path);
  }
};

TEST(ConfigFile, EveryOptionIsAKeyAndTheCommandLineWins) {
  TempDataDir dir;
  dir.write_file("serve.toml",
                 "# the board\n"
                 "nodes = 8\n"
                 "address = \"0.0.0.0\"\n"
                 "no-register = true\n"
                 "door = [\"/usr/bin/talvo\", \"/var/lib/talvo/data/\"]\n");
  // With no arguments every value checked below differs from the member's default, so it can only
  // have come from the file.
  Command plain;
  plain.run({}, dir.file_path("serve.toml"));
  EXPECT_EQ(plain.nodes, 8);
  EXPECT_EQ(plain.address, "0.0.0.0");
  EXPECT_TRUE(plain.no_register);
  EXPECT_EQ(plain.door, (std::vector<std::string>{"/usr/bin/talvo", "/var/lib/talvo/data/"}));

  Command overridden;
  // The "--" ends the options, so what follows is the door list. That list replaces the file's
  // array whole: two entries are expected, not four. The address is not on the command line and
  // still comes from the file.
  overridden.run({"--nodes", "2", "--", "./door", "x/"}, dir.file_path("serve.toml"));
  EXPECT_EQ(overridden.nodes, 2);
  EXPECT_EQ(overridden.address, "0.0.0.0");
  EXPECT_EQ(overridden.door, (std::vector<std::string>{"./door", "x/"}));

  // A flag's key carries a value, so naming it with false must leave the flag off; the key's mere
  // presence is not enough to set it.
  dir.write_file("off.toml", "no-register = false\n");
  Command off;
  off.run({}, dir.file_path("off.toml"));
  EXPECT_FALSE(off.no_register);
}

TEST(ConfigFile, AWrongKeyOrValueIsAnErrorNamingTheLine) {
  struct Case {
    const char* what;
    const char* file;
    const char* error;  // after "PATH: "
  };
  const Case cases[] = {
      {"unknown key", "nodes = 2\nport-number = 23\n",
       "line 2: unknown key \"port-number\" (the keys are: nodes, address, no-register, charset, door)"},
      {"the run's own option", "\nconfig = \"other.toml\"\n",
       "line 2: unknown key \"config\" (the keys are: nodes, address, no-register, charset, door)"},
      {"out of range", "\n\nnodes = 65\n", "line 3: nodes: --nodes: Value 65 not in range 1 to 64"},
      {"wrong type", "nodes = \"many\"\n", "line 1: nodes: --nodes: Value many not in range 1 to 64"},
      {"not a choice", "charset = \"latin1\"\n", "line 1: charset: --charset: latin1 not in {cp437,utf8}"},
      {"flag not boolean", "no-register = \"yes\"\n", "line 1: no-register: a flag takes true or false"},
      {"array for one value", "address = [\"a\", \"b\"]\n", "line 1: address: takes one value, not an array"},
      {"a one-word array for one value", "nodes = [3]\n", "line 1: nodes: takes one value, not an array"},
      {"numbers for words", "door = [1, 2]\n", "line 1: door: takes an array of strings, and this element is an integer"},
      {"a number among words", "door = [\n  \"talvo\",\n  2,\n]\n",
       "line 3: door: takes an array of strings, and this element is an integer"},
      {"an array of arrays", "door = [[\"talvo\"]]\n", "line 1: door: takes an array of strings, and this element is an array"},
      {"a table", "[address]\nx = 1\n", "line 1: address: a table is no option's value"},
      {"TOML syntax", "nodes = 2\naddress = \n", "line 2: Error while parsing key-value pair: expected value, saw '\\n'"},
  };
  for (const Case& c : cases) {
    TempDataDir dir;
    dir.write_file("serve.toml", c.file);
    Command command;
    try {
      command.run({}, dir.file_path("serve.toml"));
      ADD_FAILURE() << c.what << ": no error";
    } catch (const host::ConfigError& error) {
      EXPECT_EQ(std::string(error.what()), dir.file_path("serve.toml") + ": " + c.error) << c.what;
    }
  }
}

TEST(ConfigFile, ServeTakesItsOptionsFromTheFile) {
  TempDataDir dir;
  dir.write_basics();
  dir.write_file("serve.toml", "nodes = 3\nport = 0\nusers = \"" + dir.file_path("users.db") + "\"\ndoor = [\"" +
                                   build_bin("talvo") + "\", \"" + dir.prefix() + "\"]\n");
  HostProcess host({build_bin("vindel-host"), "serve", "--config", dir.file_path("serve.toml"), "--nodes", "2"});
  EXPECT_GT(host.wait_for_port(), 0) << host.log();
  EXPECT_NE(host.log().find(" with 2 nodes"), std::string::npos) << host.log();
  EXPECT_EQ(host.stop(SIGTERM), 0);

  // A bad value is a usage error (exit status 2), which systemd does not
  // restart, naming the file and the line; so is a path too long for its
  // option, also in the file.
  const std::string long_control = "/tmp/" + std::string(195, 'c');
  struct Bad {
    std::string file;
    std::string error;  // after "PATH: "
  };
  for (const Bad& each : std::vector<Bad>{
           {"nodes = 0\n", "line 1: nodes: --nodes: Value 0 not in range 1 to 64"},
           {"door = [1, 2]\n", "line 1: door: takes an array of strings, and this element is an integer"},
           {"port = 0\ncontrol = \"" + long_control + "\"\n",
            "line 2: control: --control: the path has 200 bytes; a socket's path takes at most 107"},
           {"trusted-proxy = [\"10.0.0.0/8\", \"2001:db8::/200\"]\n",
            "line 1: trusted-proxy: --trusted-proxy: \"2001:db8::/200\" is no address/prefix"},
       }) {
    dir.write_file("bad.toml", each.file);
    auto bad = testing_support::run_process({build_bin("vindel-host"), "serve", "--config", dir.file_path("bad.toml")}, "");
    EXPECT_EQ(bad.exit_code, 2) << each.file;
    EXPECT_EQ(bad.error, "vindel-host serve: " + dir.file_path("bad.toml") + ": " + each.error + "\n");
  }
  // The file, like the command line, has the PROXY header taken from a
  // trusted proxy or not at all.
  dir.write_file("unsure.toml", "proxy-protocol = true\n");
  auto unsure = testing_support::run_process({build_bin("vindel-host"), "serve", "--config", dir.file_path("unsure.toml")}, "");
  EXPECT_EQ(unsure.exit_code, 2);
  EXPECT_EQ(unsure.error, "vindel-host serve: --proxy-protocol needs a --trusted-proxy (see vindel-host serve --help)\n");
}

// Only a regular file is read: a FIFO would wait for a writer for ever and
// a device never ends, so each is refused, without a read, as a usage
// error naming the file.
TEST(ConfigFile, AnythingButARegularFileIsRefusedWithoutWaiting) {
  TempDataDir dir;
  ASSERT_EQ(mkfifo(dir.file_path("fifo").c_str(), 0600), 0);
  dir.write_file("huge.toml", std::string((1 << 20) + 1, '#'));
  struct Case {
    std::string path;
    std::string error;  // after "PATH: "
  };
  for (const Case& each : std::vector<Case>{
           {dir.file_path("fifo"), "a FIFO, not a regular file"},
           {"/dev/zero", "a character device, not a regular file"},
           {dir.file_path("huge.toml"), "larger than 1 MiB, too large for a configuration file"},
       }) {
    Command command;
    try {
      command.run({}, each.path);
      ADD_FAILURE() << each.path << ": no error";
    } catch (const host::ConfigError& error) {
      EXPECT_EQ(std::string(error.what()), each.path + ": " + each.error);
    }
    // The serve program, under a timeout that only a wait for ever reaches.
    auto served =
        testing_support::run_process({"timeout", "20", build_bin("vindel-host"), "serve", "--config", each.path}, "");
    EXPECT_EQ(served.exit_code, 2) << each.path;
    EXPECT_EQ(served.error, "vindel-host serve: " + each.path + ": " + each.error + "\n");
  }
  // A directory: refused with the other options.
  auto directory = testing_support::run_process({build_bin("vindel-host"), "serve", "--config", dir.path()}, "");
  EXPECT_EQ(directory.exit_code, 2);
  EXPECT_EQ(directory.error, "vindel-host serve: --config: File is actually a directory: " + dir.path() +
                                 " (see vindel-host serve --help)\n");
}

}  // namespace
