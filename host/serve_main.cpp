// vindel-host-serve: the program that `vindel-host serve` becomes, installed
// as PREFIX/libexec/vindel-host-serve. It parses the same words as
// vindel-host (host/command_line.h), reads serve's --config file and serves
// callers: telnet, SSH and the browser terminal. It alone links the SSH and
// web libraries, so that every other command of vindel-host starts without
// loading them.
//
// A sysop types `vindel-host serve ...`; run directly, this program takes
// the same words and answers any command but serve with a usage error.
#include <sys/prctl.h>

#include <iostream>

#include "host/accounts/no_core_dumps.h"
#include "host/command_line.h"
#include "host/config/config_file.h"
#include "host/doors/install_paths.h"
#include "host/log/log.h"

int main(int argc, char** argv) {
  // The process keeps the name that the sysop started it by, for ps, top,
  // pidof and the journal.
  prctl(PR_SET_NAME, "vindel-host", 0, 0, 0);
  host::CommandLine line;
  if (auto status = line.parse(argc, argv)) return *status;
  if (line.control->needs_config()) {
    // `vindel-host nodes --all --config FILE` and the like: the board's
    // database is serve's `users`.
    try {
      line.control->set_users(host::config_file_string(line.control->config_path(), "users"));
    } catch (const host::ConfigError& error) {
      std::cerr << "vindel-host: " << error.what() << "\n";
      return 2;
    }
    return line.control->run().value_or(2);
  }
  if (!line.parsed(line.serve_command)) {
    std::cerr << host::kServeProgramName << ": only `vindel-host serve` runs here (see vindel-host --help)\n";
    return 2;
  }
  try {
    if (!line.serve_config.empty()) host::apply_config_file(*line.serve_command, line.serve_config);
  } catch (const CLI::ParseError& error) {
    return line.usage_error(error);
  } catch (const host::ConfigError& error) {
    std::cerr << "vindel-host serve: " << error.what() << "\n";
    return 2;
  }

  host::ServeOptions& serve = line.serve;
  // Also when the file set one of them: a header's word is taken from no one.
  if (serve.proxy_protocol && serve.trusted_proxies.empty()) {
    std::cerr << "vindel-host serve: --proxy-protocol needs a --trusted-proxy (see vindel-host serve --help)\n";
    return 2;
  }
  host::turn_core_dumps_off();
  if (!host::open_run_log(line.serve_log, "serve")) return 1;
  host::install_reopen_on_sighup();
  serve.registration_open = !line.serve_no_register;
  if (serve.web_root.empty()) serve.web_root = host::host_directory() + "/../share/talvo/web";
  serve.login_limits.hold_seconds = line.serve_hold_minutes * 60;
  if (!host::default_door_command(serve.door_command, "serve")) return 1;
  return host::run_serve(serve);
}
