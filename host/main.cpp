// vindel-host: the host that runs Talvo and other doors.
//
//   vindel-host play [options] [-- DOOR [ARGS...]]   one local caller
//
// Run `vindel-host --help` or `vindel-host play --help` for the options.
#include <pwd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "host/play/data_dir.h"
#include "host/play/play_session.h"

#ifndef TALVO_SHIPPED_DATA_DIR
#define TALVO_SHIPPED_DATA_DIR ""
#endif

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

std::string own_directory() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string(".") : self.parent_path().string();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"vindel-host: a multi-node BBS host for doors such as Talvo"};
  app.require_subcommand(1);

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
  play_command->add_option("--charset", charset, "cp437 or utf8 (default: utf8 when the locale is UTF-8)")
      ->check(CLI::IsMember({"cp437", "utf8"}));
  play_command->add_flag("--raw", play.raw, "write the door's texts byte for byte, for scripts");
  play_command->add_option("--idle", play.idle_seconds, "stop the door after this many seconds without input (0: never)")
      ->check(CLI::NonNegativeNumber);
  play_command->add_option("door", play.door_command, "the door command (default: talvo with a prepared data directory)");
  play_command->allow_extras(false);
  play_command->positionals_at_end();

  CLI11_PARSE(app, argc, argv);

  if (play_command->parsed()) {
    if (ansi && plain) {
      std::cerr << "vindel-host play: --ansi and --plain exclude each other\n";
      return 2;
    }
    if (play.name.empty()) play.name = login_name();
    play.ansi = ansi ? true : plain ? false : isatty(1) != 0;
    play.width = static_cast<uint16_t>(width > 0 ? width : terminal_width());
    if (charset.empty()) {
      play.charset = locale_is_utf8() ? host::Charset::kUtf8 : host::Charset::kCp437;
    } else {
      play.charset = charset == "utf8" ? host::Charset::kUtf8 : host::Charset::kCp437;
    }
    if (play.door_command.empty()) {
      try {
        std::string directory = host::default_play_data_dir();
        host::prepare_data_dir(directory, TALVO_SHIPPED_DATA_DIR);
        play.door_command = {own_directory() + "/talvo", directory};
      } catch (const std::exception& error) {
        std::cerr << "vindel-host play: " << error.what() << "\n";
        return 1;
      }
    }
    return host::run_play(play);
  }
  return 0;
}
