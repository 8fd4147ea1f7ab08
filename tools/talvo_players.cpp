// talvo-players: the sysop's tool for a board's standings.
//
//   talvo-players list FILE      rank, name, balance and hands of every player
//   talvo-players check FILE     says whether FILE is a sound player file
//   talvo-players set NAME [--balance N] [--hands N] DATADIR
//   talvo-players del NAME DATADIR
//   talvo-players rename OLD NEW DATADIR
//   talvo-players bulletin --ansi|--ascii|--utf8 [--board TAG] [--out FILE] DATADIR
//
// list and check only read FILE and refuse one that is no player file,
// printing every problem on standard error. set, del and rename edit the
// standings of a data directory the way the door saves a visit, under its
// lock (player_commands.h, standings_edit.h); bulletin draws them as a
// screen (bulletin.h).
// Exit status: 0 done, 1 failed, 2 usage.
#include <span>
#include <string>
#include <string_view>

#include "tools/command_line.h"
#include "tools/player_commands.h"

namespace {

constexpr std::string_view kHelp =
    "Usage: talvo-players list FILE\n"
    "  or:  talvo-players check FILE\n"
    "  or:  talvo-players set NAME [--balance N] [--hands N] DATADIR\n"
    "  or:  talvo-players del NAME DATADIR\n"
    "  or:  talvo-players rename OLD NEW DATADIR\n"
    "  or:  talvo-players bulletin --ansi|--ascii|--utf8 [--board TAG] [--out FILE] DATADIR\n"
    "\n"
    "The sysop's tool for the Talvo standings.\n"
    "\n"
    "Commands:\n"
    "  list FILE       the rank, name, balance and hands of every player of a\n"
    "                  player file (player.dat); the file is only read\n"
    "  check FILE      whether FILE is a sound player file, naming every problem\n"
    "                  that the door would meet\n"
    "  set NAME        sets the player's balance, hand count or both; the record\n"
    "                  moves to its rank\n"
    "  del NAME        deletes the player\n"
    "  rename OLD NEW  renames the player, keeping the record's place; NEW may\n"
    "                  not be another player's name\n"
    "  bulletin        writes the standings as an 80-column screen for a board's\n"
    "                  bulletins: a title, then rank, name, hands and balance of\n"
    "                  every player, best first; lines end in CR LF\n"
    "\n"
    "DATADIR is the data directory as the door is started with it\n"
    "(/srv/bbs/talvo/); a directory named without its trailing '/' gets one.\n"
    "Names are matched as the door matches them: a to z in either case.\n"
    "\n"
    "set, del and rename work as the door's save does: under the lock file\n"
    "talvo.lck (waiting at most 30 seconds for it), on the player file as it\n"
    "stands with the visits that are still pending taken in, and writing\n"
    "player.dat and topten.lst through temporary files renamed into place, so\n"
    "that a crash leaves the old files or the new ones. Each prints one line\n"
    "saying what it changed. A visit that is on meanwhile adds its change to\n"
    "the record as the edit left it; a visit of a deleted or renamed player\n"
    "stores that player's record again under the old name when it ends. An\n"
    "unknown name, a name that another player has, or a player file that is\n"
    "not sound is refused, and nothing is written.\n"
    "\n"
    "Options:\n"
    "  --balance N     (set) the balance, -2147483648 to 2147483647\n"
    "  --hands N       (set) the hands played, 0 to 32767\n"
    "  --ansi          (bulletin) ANSI colour and code page 437 line characters\n"
    "  --ascii         (bulletin) plain ASCII, no colour\n"
    "  --utf8          (bulletin) UTF-8 line characters and names, no colour\n"
    "  --board TAG     (bulletin) only the players whose name ends in @TAG; the\n"
    "                  title names the board\n"
    "  --out FILE      (bulletin) replaces FILE whole, through FILE.tmp, instead\n"
    "                  of writing to standard output\n"
    "  --              every word after it is a name or the DATADIR\n"
    "  --help          this text\n"
    "  --version       the version\n"
    "\n"
    "Exit status: 0 done, 1 failed (a file that is not sound or cannot be read\n"
    "or written, an unknown name, a name taken, the lock held by another\n"
    "program), 2 usage.\n";

}  // namespace

int main(int argc, char** argv) {
  if (int done = tools::answer_help_or_version(argc, argv, tools::kPlayersProgram, kHelp); done >= 0) return done;
  if (argc < 2) {
    return tools::usage_error(tools::kPlayersProgram, "expected a command (list, check, set, del, rename or bulletin)");
  }
  const std::string command = argv[1];
  const std::span<char* const> words(argv + 2, static_cast<size_t>(argc - 2));
  if (command == "list") return tools::run_list(words);
  if (command == "check") return tools::run_check(words);
  if (command == "set") return tools::run_set(words);
  if (command == "del") return tools::run_delete(words);
  if (command == "rename") return tools::run_rename(words);
  if (command == "bulletin") return tools::run_bulletin(words);
  return tools::usage_error(tools::kPlayersProgram, "unknown command \"" + command + "\"");
}
