// vindel-host: the host that runs Talvo and other doors.
//
//   vindel-host play [options] [-- DOOR [ARGS...]]   one local caller
//   vindel-host serve [options] [-- DOOR [ARGS...]]  telnet callers, one node each
//   vindel-host door PATH/DROPFILE [options] -- DOOR [ARGS...]
//                                                    a door of another BBS program
//                                                    (also `door32`)
//   vindel-host serve --config FILE                 the same, its options from a TOML file
//   vindel-host user add|list|del|passwd|sysop ...  the callers' accounts
//   vindel-host nodes | page | kick | shutdown | lock | unlock | time | chat
//                                                    steer a running serve
//   vindel-host user unlock NAME                     lift a hold after wrong passwords
//   vindel-host board add|list|del|key|token ...     the linked boards whose callers this host takes
//
// Run `vindel-host --help` or `vindel-host play --help` for the options;
// `--help` and `--version` answer on standard output with exit status 0, a
// usage error is one line on standard error with exit status 2.
//
// `serve` runs as a program of its own (host/serve_main.cpp): once its words
// have parsed, this process becomes the serve program with the same words,
// so that only serve loads the SSH and web libraries and every other command
// starts without them.
#include <pwd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/accounts/board_names.h"
#include "host/admin/board_commands.h"
#include "host/admin/user_commands.h"
#include "host/command_line.h"
#include "host/control/control_client.h"
#include "host/control/control_socket.h"
#include "host/doors/install_paths.h"
#include "host/log/log.h"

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

// Becomes the serve program with this run's words; returns only when that
// failed, with the exit status after saying what failed and where.
int run_serve_program(char** argv) {
  const std::string program = host::serve_program_path();
  execv(program.c_str(), argv);
  const int error = errno;
  std::cerr << "vindel-host serve: cannot run the serve program " << program << ": " << std::strerror(error) << "\n";
  return 1;
}

int run_play(host::CommandLine& line) {
  host::PlayOptions& play = line.play;
  if (line.play_ansi && line.play_plain) {
    std::cerr << "vindel-host play: --ansi and --plain exclude each other (see vindel-host play --help)\n";
    return 2;
  }
  if (play.name.empty()) play.name = login_name();
  play.ansi = line.play_ansi ? true : line.play_plain ? false : isatty(1) != 0;
  play.width = static_cast<uint16_t>(line.play_width > 0 ? line.play_width : terminal_width());
  if (line.play_charset.empty()) {
    play.charset = locale_is_utf8() ? host::Charset::kUtf8 : host::Charset::kCp437;
  } else {
    play.charset = host::charset_named(line.play_charset);
  }
  if (!host::open_run_log(line.play_log, "play")) return 1;
  host::install_reopen_on_sighup();
  if (!host::default_door_command(play.door_command, "play")) return 1;
  return host::run_play(play);
}

// The linked boards' callers on the running host's nodes, when its control
// socket answers.
host::BoardCallersNow board_callers_now(const std::string& control_path) {
  std::string path = control_path;
  if (path.empty()) {
    host::control::ClientSocket chosen = host::control::choose_client_socket(host::control::client_socket_places());
    if (!chosen.error.empty()) return std::nullopt;
    path = chosen.path;
  }
  std::string error;
  std::optional<std::vector<host::control::NodeRow>> rows = host::control::fetch_node_rows(path, error);
  if (!rows) return std::nullopt;
  std::map<std::string, int> callers;
  for (const host::control::NodeRow& row : *rows) {
    if (row.state == "free") continue;
    if (std::string tag = host::board_of_caller(row.caller); !tag.empty()) ++callers[host::fold_board_tag(tag)];
  }
  return callers;
}

int run_door32(host::CommandLine& line) {
  // The caller's terminal is often standard error too: the log never goes there.
  if (line.door32_log == "stderr" && isatty(2)) {
    std::cerr << "vindel-host door32: --log stderr: standard error is a terminal, perhaps the caller's\n";
    return 2;
  }
  if (!host::open_run_log(line.door32_log, "door32")) return 1;
  line.door32.charset = host::charset_named(line.door32_charset);
  if (!host::default_door_command(line.door32.door_command, "door")) return 1;
  return host::run_door32(line.door32);
}

}  // namespace

int main(int argc, char** argv) {
  host::CommandLine line;
  if (auto status = line.parse(argc, argv)) return *status;
  // serve's configuration file is read by the serve program.
  if (line.control->needs_config()) return run_serve_program(argv);
  if (auto status = line.control->run()) return *status;

  if (line.parsed(line.serve_command)) return run_serve_program(argv);
  if (line.parsed(line.door32_command)) return run_door32(line);
  if (line.parsed(line.user_add)) return host::user_add(line.user_database, line.user_name, line.user_sysop);
  if (line.parsed(line.user_list)) return host::user_list(line.user_database);
  if (line.parsed(line.user_delete)) return host::user_delete(line.user_database, line.user_name);
  if (line.parsed(line.user_password)) return host::user_password(line.user_database, line.user_name);
  if (line.parsed(line.user_sysop_command)) {
    return host::user_sysop(line.user_database, line.user_name, line.user_sysop_switch == "on");
  }
  if (line.parsed(line.user_unlock)) return host::user_unlock(line.user_database, line.user_name);
  const host::BoardDatabase boards{.users = line.user_database, .secret = line.boards_secret};
  if (line.parsed(line.board_add)) return host::board_add(boards, line.board_tag, line.board_name);
  if (line.parsed(line.board_list)) return host::board_list(boards, board_callers_now(line.board_control_path));
  if (line.parsed(line.board_delete)) return host::board_delete(boards, line.board_tag);
  if (line.parsed(line.board_key)) return host::board_new_key(boards, line.board_tag);
  if (line.parsed(line.board_token)) return host::board_token(boards, line.board_tag, line.board_caller);
  if (line.parsed(line.play_command)) return run_play(line);
  return 0;
}
