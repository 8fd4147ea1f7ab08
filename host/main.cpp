// vindel-host: the host that runs Talvo and other doors.
//
//   vindel-host play [options] [-- DOOR [ARGS...]]   one local caller
//   vindel-host serve [options] [-- DOOR [ARGS...]]  telnet callers, one node each
//   vindel-host door PATH/DROPFILE [options] -- DOOR [ARGS...]
//                                                    a door of another BBS program
//                                                    (also `door32`)
//   vindel-host serve --config FILE                 the same, its options from a TOML file
//   vindel-host user add|list|del|passwd|sysop ...  the callers' accounts
//   vindel-host nodes | page | kick | shutdown       steer a running serve
//   vindel-host user unlock NAME                     lift a hold after wrong passwords
//
// Run `vindel-host --help` or `vindel-host play --help` for the options;
// `--help` and `--version` answer on standard output with exit status 0, a
// usage error is one line on standard error with exit status 2.
#include <pwd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>

#include "host/accounts/no_core_dumps.h"
#include "host/admin/user_commands.h"
#include "host/config/config_file.h"
#include "host/control/control_commands.h"
#include "host/dropfile/door32_session.h"
#include "host/dropfile/drop_file.h"
#include "host/install_paths.h"
#include "host/log/log.h"
#include "host/play/data_dir.h"
#include "host/play/play_session.h"
#include "host/serve/server.h"
#include "talvo_version.h"

namespace {

std::string login_name() {
  if (const char* user = std::getenv("USER"); user != nullptr && *user != '\0') return user;
  if (struct passwd* entry = getpwuid(getuid()); entry != nullptr) return entry->pw_name;
  return "Local Caller";
}

uint16_t terminal_width() {
  struct winsize size {};
  if (isatty(1) && ioctl(1, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

bool locale_is_utf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      std::string text = value;
      return text.find("UTF-8") != std::string::npos || text.find("utf8") != std::string::npos ||
             text.find("UTF8") != std::string::npos || text.find("utf-8") != std::string::npos;
    }
  }
  return false;
}

// The door command when none is named: talvo beside this program, with the
// prepared data directory that `play` uses too.
bool default_door_command(std::vector<std::string>& command, const char* who) {
  if (!command.empty()) return true;
  try {
    std::string directory = host::default_play_data_dir();
    host::prepare_data_dir(directory, host::shipped_data_dir());
    command = {host::program_directory() + "/talvo", directory};
    return true;
  } catch (const std::exception& error) {
    std::cerr << "vindel-host " << who << ": " << error.what() << "\n";
    return false;
  }
}

// Opens the run's log; `who` names the subcommand in an error.
bool open_run_log(const std::string& target, const char* who) {
  std::string error;
  if (host::open_log(target, error)) return true;
  std::cerr << "vindel-host " << who << ": " << error << "\n";
  return false;
}

host::Charset charset_named(const std::string& name) {
  return name == "utf8" ? host::Charset::kUtf8 : name == "ascii" ? host::Charset::kAscii : host::Charset::kCp437;
}

// The length of a minute for the time limits: hidden, for tests that must
// not wait minutes.
void add_minute_option(CLI::App* command, int64_t& minute_ms) {
  command->add_option("--test-minute-ms", minute_ms, "the length of a minute in milliseconds (for tests)")
      ->check(CLI::Range(int64_t{1}, int64_t{60000}))
      ->group("");
}

// The one line of a usage error, naming the (sub)command whose --help helps.
int usage_error(const CLI::App& app, const CLI::ParseError& error) {
  std::string command = "vindel-host";
  for (const CLI::App* sub : app.get_subcommands()) {
    command += " " + sub->get_name();
    for (const CLI::App* inner : sub->get_subcommands()) command += " " + inner->get_name();
  }
  std::cerr << command << ": " << error.what() << " (see " << command << " --help)\n";
  return 2;
}

}  // namespace

constexpr const char* kDoorsHelp =
    "the directory of the programs that doors may start (default: ../libexec/talvo beside vindel-host)";

int main(int argc, char** argv) {
  CLI::App app{"vindel-host: a multi-node BBS host for doors such as Talvo"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "vindel-host " TALVO_VERSION);

  host::PlayOptions play;
  std::string charset;
  bool ansi = false;
  bool plain = false;
  int width = 0;
  CLI::App* play_command = app.add_subcommand("play", "run a door for one local caller on this terminal");
  play_command->add_option("--name", play.name, "the caller's name (default: your login name)");
  play_command->add_flag("--ansi", ansi, "the caller's terminal takes ANSI colour");
  play_command->add_flag("--plain", plain, "the caller's terminal takes no ANSI colour");
  play_command->add_option("--width", width, "screen width in columns (default: the terminal's, else 80)")
      ->check(CLI::Range(1, 65535));
  play_command->add_flag("--sysop", play.sysop, "give the caller sysop rights");
  play_command->add_option("--charset", charset, "cp437, utf8 or ascii (default: utf8 when the locale is UTF-8)")
      ->check(CLI::IsMember({"cp437", "utf8", "ascii"}));
  play_command->add_flag("--raw", play.raw, "write the door's texts byte for byte, for scripts");
  play_command->add_option("--idle", play.idle_seconds, "stop the door after this many seconds without input (0: never)")
      ->check(CLI::NonNegativeNumber);
  play_command->add_option("--doors", play.doors_dir,
                           kDoorsHelp)
      ->check(CLI::ExistingDirectory);
  std::string play_log = "stderr";
  play_command->add_option("--log", play_log, "where the log goes: stderr, syslog or a file")->capture_default_str();
  play_command->add_option("--time-limit", play.time_limit_minutes, "the visit's minutes (0: no limit)")
      ->check(CLI::Range(int64_t{0}, host::kLargestMinutesLeft));
  play_command->add_flag("--line-mode", play.line_mode, "every answer waits for Enter, also the one-key menus");
  add_minute_option(play_command, play.minute_ms);
  play_command->add_option("door", play.door_command, "the door command (default: talvo with a prepared data directory)");
  play_command->allow_extras(false);
  play_command->positionals_at_end();

  host::ServeOptions serve;
  bool no_register = false;
  CLI::App* serve_command = app.add_subcommand("serve", "serve telnet callers, one node per connection");
  serve_command->add_option("--nodes", serve.node_count, "how many callers at once")
      ->check(CLI::Range(1, 64))->capture_default_str();
  serve_command->add_option("--address", serve.address, "the address to listen on")->capture_default_str();
  serve_command->add_option("--port", serve.port, "the TCP port (0: any free one, named in the log)")
      ->check(CLI::Range(0, 65535))->capture_default_str();
  serve_command->add_option("--users", serve.user_database, "the user database file")->capture_default_str();
  serve_command->add_flag("--no-register", no_register, "new callers cannot make accounts");
  serve_command->add_option("--idle", serve.idle_seconds, "warn, then hang up after this many seconds without a key (0: never)")
      ->check(CLI::NonNegativeNumber)->capture_default_str();
  std::string serve_config;
  serve_command->add_option("--config", serve_config,
                            "a TOML file of these options, each by its long name (the command line wins)")
      ->check(CLI::ExistingFile);
  std::string serve_log = "stderr";
  serve_command->add_option("--log", serve_log, "where the log goes: stderr, syslog or a file (SIGHUP reopens it)")
      ->capture_default_str();
  serve_command->add_option("--control", serve.control_path,
                            "the control socket for nodes, page, kick and shutdown (default: in the runtime directory)");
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
  int hold_minutes = serve.login_limits.hold_seconds / 60;
  serve_command->add_option("--hold-minutes", hold_minutes, "how long logins are held")
      ->check(CLI::Range(1, 100000))->capture_default_str();
  serve_command->add_option("--doors", serve.doors_dir, kDoorsHelp)->check(CLI::ExistingDirectory);
  serve_command->add_option("--ssh-port", serve.ssh_port, "also take SSH callers on this port of --address (0: any free one)")
      ->check(CLI::Range(0, 65535));
  serve_command->add_option("--host-key", serve.ssh_host_key, "the SSH host key file (made on the first start, mode 0600)")
      ->capture_default_str();
  serve_command->add_option("--web-port", serve.web_port, "also serve the browser terminal on this port (0: any free one)")
      ->check(CLI::Range(0, 65535));
  serve_command->add_option("--web-address", serve.web_address, "the address of the browser terminal's port")
      ->capture_default_str();
  serve_command->add_option("--web-cert", serve.web_cert, "the certificate (PEM) for HTTPS and WSS")->check(CLI::ExistingFile);
  serve_command->add_option("--web-key", serve.web_key, "the certificate's private key (PEM)")->check(CLI::ExistingFile);
  serve_command->add_option("--web-root", serve.web_root, "the browser terminal's page files (default: ../share/talvo/web beside vindel-host's bin)")
      ->check(CLI::ExistingDirectory);
  serve_command->add_option("--time-limit", serve.time_limit_minutes, "each call's minutes in the door (0: no limit)")
      ->check(CLI::Range(int64_t{0}, host::kLargestMinutesLeft))->capture_default_str();
  serve_command->add_flag("--line-mode", serve.line_mode, "every answer waits for Enter, also the one-key menus");
  serve_command->add_option("door", serve.door_command, "the door command (default: talvo with a prepared data directory)");
  serve_command->positionals_at_end();

  host::Door32Options door32;
  std::string door32_charset = "cp437";
  CLI::App* door32_command =
      app.add_subcommand("door", "run a door for another BBS program from its drop file (DOOR32.SYS, DOOR.SYS, "
                                 "DORINFOn.DEF or CHAIN.TXT)");
  door32_command->alias("door32");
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
  std::string door32_log = "syslog";
  door32_command->add_option("--log", door32_log, "where the log goes: syslog, a file, or stderr when that is no terminal")
      ->capture_default_str();
  door32_command->add_option("--doors", door32.doors_dir, kDoorsHelp)->check(CLI::ExistingDirectory);
  door32_command->add_option("door", door32.door_command, "the door command (default: talvo with a prepared data directory)");

  std::string user_database = "vindel-users.db";
  std::string user_name;
  bool user_sysop = false;
  std::string sysop_switch;
  CLI::App* user_command = app.add_subcommand("user", "manage the callers' accounts");
  user_command->add_option("--users", user_database, "the user database file")->capture_default_str();
  user_command->require_subcommand(1);
  auto add_user_command = [&](const char* name, const char* description) {
    CLI::App* command = user_command->add_subcommand(name, description);
    command->add_option("--users", user_database, "the user database file");
    return command;
  };
  CLI::App* user_add = add_user_command("add", "add an account (the password is asked for)");
  user_add->add_option("name", user_name, "the account's name (at most 31 characters)")->required();
  user_add->add_flag("--sysop", user_sysop, "give the account sysop rights");
  CLI::App* user_list = add_user_command("list", "list the accounts");
  CLI::App* user_delete = add_user_command("del", "delete an account");
  user_delete->add_option("name", user_name, "the account's name")->required();
  CLI::App* user_password = add_user_command("passwd", "set an account's password (asked for)");
  user_password->add_option("name", user_name, "the account's name")->required();
  CLI::App* user_sysop_command = add_user_command("sysop", "give or take an account's sysop rights");
  user_sysop_command->add_option("name", user_name, "the account's name")->required();
  user_sysop_command->add_option("on|off", sysop_switch, "on or off")->required()->check(CLI::IsMember({"on", "off"}));
  CLI::App* user_unlock = add_user_command("unlock", "lift the hold on an account after wrong passwords");
  user_unlock->add_option("name", user_name, "the account's name")->required();

  host::control::ControlCommands control(app);

  try {
    app.parse(argc, argv);
    if (serve_command->parsed() && !serve_config.empty()) host::apply_config_file(*serve_command, serve_config);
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
      return usage_error(app, CLI::ExtrasError(words));
    }
    return usage_error(app, error);
  } catch (const host::ConfigError& error) {
    std::cerr << "vindel-host serve: " << error.what() << "\n";
    return 2;
  }

  if (auto status = control.run()) return *status;

  if (serve_command->parsed()) {
    host::turn_core_dumps_off();
    if (!open_run_log(serve_log, "serve")) return 1;
    host::install_reopen_on_sighup();
    serve.registration_open = !no_register;
    if (serve.web_root.empty()) serve.web_root = host::program_directory() + "/../share/talvo/web";
    serve.login_limits.hold_seconds = hold_minutes * 60;
    if (!default_door_command(serve.door_command, "serve")) return 1;
    return host::run_serve(serve);
  }
  if (door32_command->parsed()) {
    // The caller's terminal is often standard error too: the log never goes there.
    if (door32_log == "stderr" && isatty(2)) {
      std::cerr << "vindel-host door32: --log stderr: standard error is a terminal, perhaps the caller's\n";
      return 2;
    }
    if (!open_run_log(door32_log, "door32")) return 1;
    door32.charset = charset_named(door32_charset);
    if (!default_door_command(door32.door_command, "door")) return 1;
    return host::run_door32(door32);
  }
  if (user_add->parsed()) return host::user_add(user_database, user_name, user_sysop);
  if (user_list->parsed()) return host::user_list(user_database);
  if (user_delete->parsed()) return host::user_delete(user_database, user_name);
  if (user_password->parsed()) return host::user_password(user_database, user_name);
  if (user_sysop_command->parsed()) return host::user_sysop(user_database, user_name, sysop_switch == "on");
  if (user_unlock->parsed()) return host::user_unlock(user_database, user_name);

  if (play_command->parsed()) {
    if (ansi && plain) {
      std::cerr << "vindel-host play: --ansi and --plain exclude each other (see vindel-host play --help)\n";
      return 2;
    }
    if (play.name.empty()) play.name = login_name();
    play.ansi = ansi ? true : plain ? false : isatty(1) != 0;
    play.width = static_cast<uint16_t>(width > 0 ? width : terminal_width());
    if (charset.empty()) {
      play.charset = locale_is_utf8() ? host::Charset::kUtf8 : host::Charset::kCp437;
    } else {
      play.charset = charset_named(charset);
    }
    if (!open_run_log(play_log, "play")) return 1;
    host::install_reopen_on_sighup();
    if (!default_door_command(play.door_command, "play")) return 1;
    return host::run_play(play);
  }
  return 0;
}
