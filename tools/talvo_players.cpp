// talvo-players: the sysop's view of a player file.
//
//   talvo-players list FILE    rank, name, balance and hands of every player
//   talvo-players check FILE   says whether FILE is a sound player file
//
// Both refuse a file that is not a player file (a size that is no whole
// number of 38-byte records, a name without its NUL, a missing or unreadable
// file), printing every problem on standard error. list prints nothing else
// then, so that no stray bytes are shown as players; check names the
// problems the door would meet. The file is only read.
// Exit status: 0 sound, 1 not a sound player file or unreadable, 2 usage.
#include <iostream>
#include <string>
#include <string_view>

#include "tools/command_line.h"
#include "tools/file_bytes.h"
#include "tools/player_file.h"

namespace {

constexpr std::string_view kHelp =
    "Usage: talvo-players list FILE     list the players of a player file\n"
    "       talvo-players check FILE    check that FILE is a sound player file\n"
    "\n"
    "Reads a Talvo player file (player.dat) and never writes it. list prints the\n"
    "rank, name, balance and hands of every player; check names every problem\n"
    "that the door would meet. Exit status: 0 sound, 1 not a sound player file\n"
    "or unreadable, 2 usage.\n"
    "\n"
    "Options:\n"
    "  --help       this text\n"
    "  --version    the version\n";

}  // namespace

int main(int argc, char** argv) {
  if (int done = tools::answer_help_or_version(argc, argv, "talvo-players", kHelp); done >= 0) return done;
  if (argc != 3) return tools::usage_error("talvo-players", "expected a command (list or check) and a FILE");
  const std::string command = argv[1];
  const std::string path = argv[2];
  if (command != "list" && command != "check") {
    return tools::usage_error("talvo-players", "unknown command \"" + command + "\"");
  }

  std::string bytes, error;
  if (!tools::read_file_bytes(path, bytes, error)) {
    std::cerr << "talvo-players: " << error << "\n";
    return 1;
  }
  tools::PlayerFile file = tools::decode_player_file(bytes, path);
  if (!file.problems.empty()) {
    for (const std::string& problem : file.problems) std::cerr << problem << "\n";
    std::cerr << "talvo-players: " << path << " is not a sound player file\n";
    return 1;
  }
  if (command == "list") {
    std::cout << tools::format_player_list(file.players);
  } else {
    std::cout << path << ": a sound player file of " << file.players.size()
              << (file.players.size() == 1 ? " player\n" : " players\n");
  }
  return 0;
}
