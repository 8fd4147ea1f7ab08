/*
 * Declares vindel-host's commands and options for CLI11 and parses the words into the fields bound
 * to them. The constructor makes the commands; parse() first gives options to those that are
 * named, then lets CLI11 fill the fields and run the checks. A check answers "" for a good value
 * and otherwise the fault's text, which usage_error() prints behind the command's name. The
 * functions at the end serve the run that follows: they turn a charset's name into its value, fill
 * in a missing door command and open the log.
 */
#include "host/command_line.h"

#include <limits.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>

#include "host/accounts/board_presence.h"
#include "host/admin/board_reach.h"
#include "host/accounts/postgres_uri.h"
#include "host/caller/board_face.h"
#include "host/caller/trusted_proxies.h"
#include "host/dropfile/drop_file.h"
#include "host/doors/install_paths.h"
#include "host/log/log.h"
#include "host/play/data_dir.h"
#include "talvo_version.h"

namespace host {

namespace {

constexpr const char* kNoSandboxHelp =
    "run doors unconfined, with the host's own rights (logged as a warning); for kernels without Landlock ABI 9";
constexpr const char* kDoorsHelp =
    "the directory of the programs that doors may start (default: ../libexec/talvo beside vindel-host)";
constexpr const char* kUsersHelp = "the user database: an SQLite file, or a postgresql:// URI of the board's server";
constexpr const char* kBoardsSecretHelp =
    "the secret file that seals the linked boards' keys (default: USERS.boards-secret beside a --users file, "
    "vindel-boards-secret here with a postgresql:// --users)";

// Paths against the hard limits of the calls that take them, checked with
// the other options: a path that no call could take is a usage error
// (exit status 2), not a failure once the run has begun. A file's path
// holds at most PATH_MAX - 1 bytes, each name in it NAME_MAX.
CLI::Validator path_check() {
  // The second argument is the check's description for the help; empty, it adds nothing there.
  return CLI::Validator(
      [](const std::string& path) -> std::string {
        // PATH_MAX counts the ending NUL too: where it is 4096, a path of 4095 bytes passes and
        // one of 4096 does not.
        if (path.size() > PATH_MAX - 1) {
          return "the path has " + std::to_string(path.size()) + " bytes; a path takes at most " +
                 std::to_string(PATH_MAX - 1);
        }
        // Walks the names between the slashes: in "/a/bc" they measure 0, 1 and 2 bytes. Behind
        // the last slash find() gives npos, which min() turns into the path's size, and the step
        // to end + 1 then ends the loop.
        for (size_t start = 0; start < path.size();) {
          size_t end = std::min(path.find('/', start), path.size());
          if (end - start > NAME_MAX) {
            return "a name in the path has " + std::to_string(end - start) + " bytes; a file name takes at most " +
                   std::to_string(NAME_MAX);
          }
          start = end + 1;
        }
        return "";
      },
      "");
}

// The user database: SQLite takes its path made absolute, with room for the
// name of its journal ("-journal" after it), within its file system's
// longest path name. A PostgreSQL server's URI is libpq's to judge.
CLI::Validator database_path_check() {
  return CLI::Validator(
      [](const std::string& path) -> std::string {
        if (host::is_postgres_uri(path)) return "";
        const sqlite3_vfs* files = sqlite3_vfs_find(nullptr);
        // Without a default file system layer there is no limit to hold the path to, and an empty
        // path has no first character for the message below to look at.
        if (files == nullptr || path.empty()) return "";
        // The suffix's eight bytes are taken off beforehand: a limit of 512 leaves 504 for the
        // database's own path.
        const size_t longest = static_cast<size_t>(files->mxPathname) - std::strlen("-journal");
        std::error_code ignored;
        // A relative path is measured with the working directory before it: "users.db" in
        // /srv/board counts 19 bytes. Normalising works on the text alone, so the file need not
        // exist yet. If absolute() fails it gives an empty path rather than throwing, and the
        // length of 0 passes.
        const size_t length = std::filesystem::absolute(path, ignored).lexically_normal().native().size();
        if (length <= longest) return "";
        const std::string which = path.front() == '/' ? "the path" : "the path (made absolute)";
        return which + " has " + std::to_string(length) + " bytes; the database's path takes at most " +
               std::to_string(longest);
      },
      "");
}

// A board name with something printable in it (host/caller/board_face.h).
CLI::Validator board_name_check() {
  return CLI::Validator(
      [](const std::string& name) -> std::string {
        return board_name_shown(name).empty() ? "the board name has no printable character" : "";
      },
      "");
}

// A screen pair, FILE.ans and FILE.asc, that can be read at the start.
CLI::Validator screen_pair_check() {
  return CLI::Validator(
      [](const std::string& base) -> std::string {
        // The value is the pair's name without an ending: "screens/hello" stands for hello.ans and
        // hello.asc. Both endings have four bytes, so measuring one name covers both, and a path
        // that is too long is reported as such before the files are tried.
        if (std::string problem = path_check()(base + ".ans"); !problem.empty()) return problem;
        return screen_pair_problem(base);
      },
      "");
}

// A network of --trusted-proxy (host/caller/trusted_proxies.h).
CLI::Validator trusted_proxy_check() {
  return CLI::Validator(
      [](const std::string& network) -> std::string {
        // Added to a temporary list, since only the verdict of add() is wanted here;
        // serve.trusted_proxies receives the text itself.
        std::string problem = TrustedProxies().add(network);
        // The option's name comes before the text already.
        constexpr std::string_view kNamed = "--trusted-proxy: ";
        if (problem.starts_with(kNamed)) problem.erase(0, kNamed.size());
        return problem;
      },
      "");
}

// The length of a minute for the time limits: hidden, for tests that must
// not wait minutes.
void add_minute_option(CLI::App* command, int64_t& minute_ms) {
  // The empty group name is what keeps the option out of the help. With a value of 1000, a limit
  // of 5 minutes runs out after 5 seconds.
  command->add_option("--test-minute-ms", minute_ms, "the length of a minute in milliseconds (for tests)")
      ->check(CLI::Range(int64_t{1}, int64_t{60000}))
      ->group("");
}

}  // namespace

CommandLine::CommandLine() {
  // Exactly one command must be given; a line without one is a parse error and ends with exit
  // status 2.
  app.require_subcommand(1);
  app.set_version_flag("--version", "vindel-host " TALVO_VERSION);
  play_command = app.add_subcommand("play", "run a door for one local caller on this terminal");
  serve_command = app.add_subcommand("serve", "serve telnet callers, one node per connection");
  door32_command =
      app.add_subcommand("door", "run a door for another BBS program from its drop file (DOOR32.SYS, DOOR.SYS, "
                                 "DORINFOn.DEF or CHAIN.TXT)");
  // The alias also counts in add_options_of_named_commands(), because check_name() compares
  // aliases as well.
  door32_command->alias("door32");
  user_command_ = app.add_subcommand("user", "manage the callers' accounts");
  board_command_ = app.add_subcommand("board", "manage the linked boards whose callers this host takes");
  control.emplace(app, open_board_reach);
}

// Has to run before app.parse(), which would refuse options it has not been told of. It may run
// only once for an object: CLI11 throws when a command gets the same option name twice.
void CommandLine::add_options_of_named_commands(int argc, char** argv) {
  // Only a command that one of the words names can be parsed: the options
  // of the others would be made for nothing. Making all of them took
  // 0.5 ms, a tenth of a door's whole start.
  auto named = [&](const CLI::App* command) {
    // Starts behind the program's own name. Words are compared wherever they stand, so a value
    // that happens to be a command's name, as in "serve --board-name play", also makes the options
    // of play; that costs a little time and does not change the result.
    for (int i = 1; i < argc; ++i) {
      if (command->check_name(argv[i])) return true;
    }
    return false;
  };
  if (named(play_command)) add_play();
  if (named(serve_command)) add_serve();
  if (named(door32_command)) add_door32();
  if (named(user_command_)) add_user();
  if (named(board_command_)) add_board();
}

// Options bound to a field of play take their defaults from that field's initial value. The
// separate fields, such as play_width and play_charset, hold only what was typed; nothing here
// turns them into settings.
void CommandLine::add_play() {
  play_command->add_option("--name", play.name, "the caller's name (default: your login name)");
  play_command->add_flag("--ansi", play_ansi, "the caller's terminal takes ANSI colour");
  play_command->add_flag("--plain", play_plain, "the caller's terminal takes no ANSI colour");
  play_command->add_option("--width", play_width, "screen width in columns (default: the terminal's, else 80)")
      ->check(CLI::Range(1, 65535));
  play_command->add_flag("--sysop", play.sysop, "give the caller sysop rights");
  // These are the names charset_named() tells apart; one added here alone would come out as CP437.
  play_command->add_option("--charset", play_charset, "cp437, utf8 or ascii (default: utf8 when the locale is UTF-8)")
      ->check(CLI::IsMember({"cp437", "utf8", "ascii"}));
  play_command->add_flag("--raw", play.raw, "write the door's texts byte for byte, for scripts");
  play_command->add_option("--idle", play.idle_seconds, "stop the door after this many seconds without input (0: never)")
      ->check(CLI::NonNegativeNumber);
  play_command->add_option("--doors", play.doors_dir,
                           kDoorsHelp)
      ->check(CLI::ExistingDirectory);
  play_command->add_flag("--no-sandbox", play.no_sandbox, kNoSandboxHelp);
  play_command->add_option("--log", play_log, "where the log goes: stderr, syslog or a file")->capture_default_str();
  // CLI::Range needs both bounds of one type, hence the int64_t around the zero.
  play_command->add_option("--time-limit", play.time_limit_minutes, "the visit's minutes (0: no limit)")
      ->check(CLI::Range(int64_t{0}, host::kLargestMinutesLeft));
  play_command->add_flag("--line-mode", play.line_mode, "every answer waits for Enter, also the one-key menus");
  add_minute_option(play_command, play.minute_ms);
  play_command->add_option("door", play.door_command, "the door command (default: talvo with a prepared data directory)");
  play_command->allow_extras(false);
  // Once the door's name has been read, the words after it belong to the door, also those that
  // begin with dashes: "play --sysop mydoor --raw" gives --raw to mydoor and does not set
  // play.raw.
  play_command->positionals_at_end();
}

// capture_default_str() copies a field's value at this moment into the help, so a default must be
// in place before its option is added. It is left off where the help gives the default in words.
void CommandLine::add_serve() {
  serve_command->add_option("--nodes", serve.node_count, "how many callers at once")
      ->check(CLI::Range(1, 64))->capture_default_str();
  serve_command->add_option("--address", serve.address, "the address to listen on")->capture_default_str();
  serve_command->add_option("--port", serve.port, "the TCP port (0: any free one, named in the log)")
      ->check(CLI::Range(0, 65535))->capture_default_str();
  serve_command->add_option("--users", serve.user_database, kUsersHelp)
      ->check(database_path_check())->capture_default_str();
  serve_command->add_flag("--no-register", serve_no_register, "new callers cannot make accounts");
  serve_command->add_option("--idle", serve.idle_seconds, "warn, then hang up after this many seconds without a key (0: never)")
      ->check(CLI::NonNegativeNumber)->capture_default_str();
  // An ordinary option, not CLI11's set_config(), so only the path is stored and the parse does
  // not read the settings in the file. The length is checked before the existence, or a path that
  // is too long would be reported as a missing file.
  serve_command->add_option("--config", serve_config,
                            "a TOML file of these options, each by its long name (the command line wins)")
      ->check(path_check())->check(CLI::ExistingFile);
  serve_command->add_option("--log", serve_log, "where the log goes: stderr, syslog or a file (SIGHUP reopens it)")
      ->check(path_check())->capture_default_str();
  serve_command->add_option("--control", serve.control_path,
                            "the control socket for the sysop's commands: nodes, page, chat, ... (default: in the runtime directory)")
      ->check(control::control_path_check());
  serve_command->add_option("--host-name", serve.host_name,
                            "this host's name on a board of several hosts sharing one PostgreSQL user database "
                            "(default: the machine's name)")
      ->check(CLI::Validator([](const std::string& name) { return host_name_problem(name); }, "NAME"));
  // Tests count minutes (a shutdown's, the time limit's) in milliseconds.
  serve_command->add_option("--test-minute-ms", serve.minute_ms)->check(CLI::Range(1, 60000))->group("");
  serve_command->add_option("--login-pool", serve.login_pool, "how many connections may be logging in at once")
      ->check(CLI::Range(1, 100000))->capture_default_str();
  serve_command->add_option("--login-time", serve.login_seconds, "seconds a connection has to log in")
      ->check(CLI::Range(1, 86400))->capture_default_str();
  serve_command->add_option("--per-address", serve.per_address,
                            "how many connections from one address may be logging in at once (0: no limit)")
      ->check(CLI::Range(0, 100000))->capture_default_str();
  serve_command->add_option("--registrations-per-hour", serve.login_limits.registrations_per_hour,
                            "how many accounts one address may make in an hour")
      ->check(CLI::Range(0, 100000))->capture_default_str();
  serve_command->add_option("--hold-after", serve.login_limits.hold_after_failures,
                            "wrong passwords (per account, and per address) after which its logins are held")
      ->check(CLI::Range(1, 100000))->capture_default_str();
  // The limits hold seconds and the option takes minutes, so the default is converted before the
  // help captures it: 900 seconds show as 15. What is typed stays in serve_hold_minutes; this
  // method does not write it back to hold_seconds.
  serve_hold_minutes = serve.login_limits.hold_seconds / 60;
  serve_command->add_option("--hold-minutes", serve_hold_minutes, "how long logins are held")
      ->check(CLI::Range(1, 100000))->capture_default_str();
  serve_command->add_option("--doors", serve.doors_dir, kDoorsHelp)->check(path_check())->check(CLI::ExistingDirectory);
  serve_command->add_flag("--no-sandbox", serve.no_sandbox, kNoSandboxHelp);
  // Port 0 asks for any free port, so it cannot also mean that SSH is off, and no default is
  // captured for the help. --rlogin-port and --web-port are declared in the same way.
  serve_command->add_option("--ssh-port", serve.ssh_port, "also take SSH callers on this port of --address (0: any free one)")
      ->check(CLI::Range(0, 65535));
  serve_command->add_option("--host-key", serve.ssh_host_key, "the SSH host key file (made on the first start, mode 0600)")
      ->check(path_check())->capture_default_str();
  serve_command->add_option("--rlogin-port", serve.rlogin_port,
                            "also take linked boards' callers by rlogin on this port of --address (0: any free one)")
      ->check(CLI::Range(0, 65535));
  // The default depends on --users, which may come later on the line, so there is no value to
  // capture here.
  serve_command->add_option("--boards-secret", serve.boards_secret, kBoardsSecretHelp)->check(path_check());
  serve_command->add_option("--board-nodes", serve.board_nodes,
                            "how many nodes one linked board's callers may take at once (0: no limit)")
      ->check(CLI::Range(0, 64))->capture_default_str();
  serve_command->add_option("--web-port", serve.web_port, "also serve the browser terminal on this port (0: any free one)")
      ->check(CLI::Range(0, 65535));
  serve_command->add_option("--web-address", serve.web_address, "the address of the browser terminal's port")
      ->capture_default_str();
  serve_command->add_option("--web-cert", serve.web_cert, "the certificate (PEM) for HTTPS and WSS")
      ->check(path_check())->check(CLI::ExistingFile);
  serve_command->add_option("--web-key", serve.web_key, "the certificate's private key (PEM)")
      ->check(path_check())->check(CLI::ExistingFile);
  serve_command->add_option("--web-name", serve.web_names,
                            "another name of this host for the browser terminal's pages: NAME (on the web port, "
                            "or 80 or 443 behind a proxy) or NAME:PORT; may be repeated");
  serve_command->add_option("--web-root", serve.web_root, "the browser terminal's page files (default: ../share/talvo/web beside vindel-host's bin)")
      ->check(path_check())->check(CLI::ExistingDirectory);
  serve_command->add_option("--trusted-proxy", serve.trusted_proxies,
                            "a proxy whose word on its callers' addresses is taken (X-Forwarded-For, and with "
                            "--proxy-protocol the PROXY header): ADDRESS or ADDRESS/PREFIX; may be repeated")
      ->check(trusted_proxy_check());
  serve_command->add_flag("--proxy-protocol", serve.proxy_protocol,
                          "telnet and SSH connections from a --trusted-proxy begin with a PROXY header (v1 or v2) "
                          "that names the caller; from other addresses a header is refused");
  serve_command->add_option("--time-limit", serve.time_limit_minutes, "each call's minutes in the door (0: no limit)")
      ->check(CLI::Range(int64_t{0}, host::kLargestMinutesLeft))->capture_default_str();
  serve_command->add_flag("--line-mode", serve.line_mode,
                          "every answer waits for Enter, also the one-key menus and the host's Y/N questions");
  serve_command->add_option("--board-name", serve.board_name,
                            "the board's name, the first line callers see (printable, at most 60 bytes; "
                            "default: Vindel BBS.)")
      ->check(board_name_check());
  serve_command->add_option("--welcome", serve.welcome_screen,
                            "the screen shown once a caller has logged in: FILE.ans for ANSI callers, FILE.asc "
                            "for the others (at most 64 KiB each)")
      ->check(screen_pair_check());
  serve_command->add_option("--goodbye", serve.goodbye_screen,
                            "the screen shown as a call ends: FILE.ans and FILE.asc, as --welcome")
      ->check(screen_pair_check());
  serve_command->add_option("door", serve.door_command, "the door command (default: talvo with a prepared data directory)");
  // As with play, serve's own options must stand before the door: in "serve mydoor --port 23" the
  // port goes to mydoor.
  serve_command->positionals_at_end();
}

// positionals_at_end() is not called here: the drop file is itself a positional, and behind it an
// option, as in "door DOOR.SYS --node 2", would then be taken for part of the door command.
void CommandLine::add_door32() {
  // CLI11 fills positionals in the order they are added, so the drop file has to come before
  // "door": with "door DOOR.SYS mydoor data" the door command is mydoor and data.
  door32_command->add_option("dropfile", door32.drop_file, "the drop file")->required();
  door32_command->add_option("--charset", door32_charset, "cp437, utf8 or ascii")
      ->check(CLI::IsMember({"cp437", "utf8", "ascii"}))->capture_default_str();
  door32_command->add_option("--sysop-level", door32.sysop_level, "a security level from which the caller is a sysop (default: nobody)")
      ->check(CLI::Range(0, host::kLargestSecurityLevel));
  door32_command->add_option("--node", door32.node, "the node, instead of the drop file's (CHAIN.TXT names none)")
      ->check(CLI::Range(1, host::kLargestNode));
  door32_command->add_flag("--line-mode", door32.line_mode, "every answer waits for Enter, also the one-key menus");
  add_minute_option(door32_command, door32.minute_ms);
  door32_command->add_option("--idle", door32.idle_seconds, "warn, then hang up after this many seconds without a key (0: never)")
      ->check(CLI::NonNegativeNumber)->capture_default_str();
  door32_command->add_option("--log", door32_log, "where the log goes: syslog, a file, or stderr when that is no terminal")
      ->capture_default_str();
  door32_command->add_option("--doors", door32.doors_dir, kDoorsHelp)->check(CLI::ExistingDirectory);
  door32_command->add_flag("--no-sandbox", door32.no_sandbox, kNoSandboxHelp);
  door32_command->add_option("door", door32.door_command, "the door command (default: talvo with a prepared data directory)");
}

// The commands that take a name all bind user_name. They can share it because
// require_subcommand(1) lets only one of them stand on a line.
void CommandLine::add_user() {
  CLI::App* user_command = user_command_;
  // Taken on both levels, so that "user --users FILE list" and "user list --users FILE" set the
  // same field. Only this level's help shows the default.
  user_command->add_option("--users", user_database, kUsersHelp)->check(database_path_check())->capture_default_str();
  user_command->require_subcommand(1);
  auto add_user_command = [&](const char* name, const char* description) {
    CLI::App* command = user_command->add_subcommand(name, description);
    command->add_option("--users", user_database, kUsersHelp)->check(database_path_check());
    return command;
  };
  user_add = add_user_command("add", "add an account (the password is asked for)");
  user_add->add_option("name", user_name, "the account's name (at most 31 characters)")->required();
  user_add->add_flag("--sysop", user_sysop, "give the account sysop rights");
  user_list = add_user_command("list", "list the accounts");
  user_delete = add_user_command("del", "delete an account");
  user_delete->add_option("name", user_name, "the account's name")->required();
  user_password = add_user_command("passwd", "set an account's password (asked for)");
  user_password->add_option("name", user_name, "the account's name")->required();
  user_sysop_command = add_user_command("sysop", "give or take an account's sysop rights");
  user_sysop_command->add_option("name", user_name, "the account's name")->required();
  // Kept as text; the check lets nothing but "on" and "off" through, so whoever reads the field
  // needs to compare with only one of them.
  user_sysop_command->add_option("on|off", user_sysop_switch, "on or off")->required()->check(CLI::IsMember({"on", "off"}));
  user_unlock = add_user_command("unlock", "lift the hold on an account after wrong passwords");
  user_unlock->add_option("name", user_name, "the account's name")->required();
}

// Built like add_user() and bound to the same user_database, so --users has one meaning for both
// commands.
void CommandLine::add_board() {
  CLI::App* board_command = board_command_;
  board_command->add_option("--users", user_database, kUsersHelp)->check(database_path_check())->capture_default_str();
  board_command->add_option("--boards-secret", boards_secret, kBoardsSecretHelp)->check(path_check());
  board_command->require_subcommand(1);
  auto add_board_command = [&](const char* name, const char* description) {
    CLI::App* command = board_command->add_subcommand(name, description);
    command->add_option("--users", user_database, kUsersHelp)->check(database_path_check());
    // Only add, key and token seal or unseal a key; the others take it
    // too, so that a script may give every command the same words.
    command->add_option("--boards-secret", boards_secret, kBoardsSecretHelp)->check(path_check());
    return command;
  };
  const char* tag_help = "the board's tag (1 to 8 letters and digits, case-blind)";
  board_add = add_board_command("add", "add a linked board; its key is printed once");
  board_add->add_option("tag", board_tag, tag_help)->required();
  board_add->add_option("--name", board_name, "the board's name (default: its tag)");
  board_list = add_board_command("list", "list the boards: callers now, last call, holds");
  board_list->add_option("--control", board_control_path, "the running host's control socket, asked for the callers now")
      ->check(control::control_path_check());
  board_delete = add_board_command("del", "delete a board");
  board_delete->add_option("tag", board_tag, tag_help)->required();
  board_key = add_board_command("key", "give a board a new key (printed once); the old one stops working");
  board_key->add_option("tag", board_tag, tag_help)->required();
  board_token = add_board_command("token", "print a token that hands the board's caller NAME over, now");
  // The order of these two lines is the order of the words: the tag, then the caller's name.
  board_token->add_option("tag", board_tag, tag_help)->required();
  board_token->add_option("name", board_caller, "the caller's name on the board")->required();
}

// Gives an exit status when the run is already over, 0 after help or version and 2 after wrong
// usage, and nullopt when the fields are filled and the command can run.
std::optional<int> CommandLine::parse(int argc, char** argv) {
  add_options_of_named_commands(argc, argv);
  try {
    // CLI11 reports a request for help or the version by throwing, with classes that derive from
    // ParseError. They must be caught ahead of it, or "--help" would end as wrong usage.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    // A word no command knows, before any subcommand, is the fault to name:
    // not the subcommand that could not be found behind it.
    if (app.get_subcommands().empty() && !app.remaining().empty()) {
      // The error lists its words from the last one back.
      std::vector<std::string> words = app.remaining();
      std::reverse(words.begin(), words.end());
      return usage_error(CLI::ExtrasError(words));
    }
    return usage_error(error);
  }
  return std::nullopt;
}

// Without a filter get_subcommands() lists the commands that were parsed, so the message names the
// path as far as the parse came: a fault in "user add" begins "vindel-host user add: " and points
// to that command's --help.
int CommandLine::usage_error(const CLI::ParseError& error) const {
  std::string command = "vindel-host";
  for (const CLI::App* sub : app.get_subcommands()) {
    command += " " + sub->get_name();
    for (const CLI::App* inner : sub->get_subcommands()) command += " " + inner->get_name();
  }
  std::cerr << command << ": " << error.what() << " (see " << command << " --help)\n";
  // The same status for each kind of parse error, in place of CLI11's own codes.
  return 2;
}

Charset charset_named(const std::string& name) {
  // Any name but these two gives CP437, also a misspelt one, so the name should have passed the
  // options' check before.
  return name == "utf8" ? Charset::kUtf8 : name == "ascii" ? Charset::kAscii : Charset::kCp437;
}

bool default_door_command(std::vector<std::string>& command, const char* who) {
  // A door that was named stays as it is, and no data directory is prepared for it.
  if (!command.empty()) return true;
  try {
    std::string directory = default_play_data_dir();
    // The directory is made ready before the command is set, so if a step throws, command is still
    // empty when the caller gets false.
    prepare_data_dir(directory, shipped_data_dir());
    command = {host_directory() + "/talvo", directory};
    return true;
  } catch (const std::exception& error) {
    std::cerr << "vindel-host " << who << ": " << error.what() << "\n";
    return false;
  }
}

bool open_run_log(const std::string& target, const char* who) {
  std::string error;
  // A failure is written to stderr, as there is no open log to take it.
  if (open_log(target, error)) return true;
  std::cerr << "vindel-host " << who << ": " << error << "\n";
  return false;
}

}  // namespace host
