// The command line of vindel-host: every command and option, their help and
// their usage errors, defined once for the two programs that vindel-host is
// built as. vindel-host itself runs every command but serve; `vindel-host
// serve` replaces itself with the serve program (PREFIX/libexec/
// vindel-host-serve, host/doors/install_paths.h), the only one that loads the SSH
// and web libraries, which parses the same words again.
//
// A command's options are made only when a word of the run names the
// command (the others are a name and a line of help), which saves most of
// the command line's part of a start.
//
//   host::CommandLine line;
//   if (auto status = line.parse(argc, argv)) return *status;   // help, version, usage error
//   if (line.parsed(line.serve_command)) ...   // the options are in line.serve
//
// Also here: the parts of a run's start that the commands share (the log,
// the default door).
#ifndef TALVO_HOST_COMMAND_LINE_H_
#define TALVO_HOST_COMMAND_LINE_H_

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/control/control_commands.h"
#include "host/dropfile/door32_session.h"
#include "host/play/play_session.h"
#include "host/serve/server.h"

namespace host {

class CommandLine {
 public:
  CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // Parses a run's words. Returns the exit status when the run ends here:
  // 0 after --help or --version (on standard output), 2 after a usage error
  // (one line on standard error); nothing when a command is to run.
  std::optional<int> parse(int argc, char** argv);

  // Whether the words ran `command`: a command that no word names has none
  // of its options, and its subcommands are not made (nullptr).
  static bool parsed(const CLI::App* command) { return command != nullptr && command->parsed(); }

  // Writes the one line of a usage error, naming the (sub)command whose
  // --help helps, and returns its exit status, 2.
  int usage_error(const CLI::ParseError& error) const;

  CLI::App app{"vindel-host: a multi-node BBS host for doors such as Talvo"};

  CLI::App* play_command = nullptr;
  PlayOptions play;
  std::string play_charset;  // empty: from the locale
  bool play_ansi = false;
  bool play_plain = false;
  int play_width = 0;  // 0: the terminal's
  std::string play_log = "stderr";

  CLI::App* serve_command = nullptr;
  ServeOptions serve;
  bool serve_no_register = false;
  std::string serve_config;  // a TOML file of serve's options; read by the serve program
  std::string serve_log = "stderr";
  int serve_hold_minutes = 0;

  CLI::App* door32_command = nullptr;
  Door32Options door32;
  std::string door32_charset = "cp437";
  std::string door32_log = "syslog";

  std::string user_database = "vindel-users.db";
  std::string user_name;
  bool user_sysop = false;
  std::string user_sysop_switch;  // "on" or "off"
  CLI::App* user_add = nullptr;
  CLI::App* user_list = nullptr;
  CLI::App* user_delete = nullptr;
  CLI::App* user_password = nullptr;
  CLI::App* user_sysop_command = nullptr;
  CLI::App* user_unlock = nullptr;

  // `board ...` (host/admin/board_commands.h); the database is user_database.
  std::string board_tag;
  std::string board_name;
  std::string board_caller;
  std::string board_control_path;  // board list: the host asked for its callers now
  std::string boards_secret;       // empty: the default for user_database
  CLI::App* board_add = nullptr;
  CLI::App* board_list = nullptr;
  CLI::App* board_delete = nullptr;
  CLI::App* board_key = nullptr;
  CLI::App* board_token = nullptr;

  // Made after the other commands, so that --help lists it last.
  std::optional<control::ControlCommands> control;

 private:
  CLI::App* user_command_ = nullptr;
  CLI::App* board_command_ = nullptr;

  // Adds the options of each command that a word of argv names; the others
  // stay a name and a line of help.
  void add_options_of_named_commands(int argc, char** argv);
  void add_play();
  void add_serve();
  void add_door32();
  void add_user();
  void add_board();
};

Charset charset_named(const std::string& name);

// Fills in the door command when none was named: talvo beside vindel-host,
// with the prepared data directory that `play` uses too. On a failure says
// what failed, naming `who` (the subcommand), and returns false.
bool default_door_command(std::vector<std::string>& command, const char* who);

// Opens the run's log (stderr, syslog or a file); on a failure says why,
// naming `who`, and returns false.
bool open_run_log(const std::string& target, const char* who);

}  // namespace host

#endif  // TALVO_HOST_COMMAND_LINE_H_
