// The door program: one caller's visit on the node that the host started it
// for. Usage: talvo DATADIR/   (the data directory with its trailing '/').
//
// `talvo --help` and `talvo --version` answer on standard output before the
// door looks for its host (no BBS passes them); every other command line is
// the door's own, whatever it holds.
//
// A write past the process's file-size limit fails with EFBIG instead of
// ending the door with SIGXFSZ: the save then keeps the old files and the
// door ends with exit code 0, as after any other failed write.
//
// A write to a closed pipe or socket fails with EPIPE instead of ending the
// door with SIGPIPE. A host that dies (killed, crashed) closes the door's
// link and the pipe of its standard output and error: the door's next call
// on the link fails (HostLinkLost), its lines on standard error go nowhere,
// and the visit ends as any other ending does, storing the standings first
// (main_menu.cpp).
#include <csignal>
#include <cstring>
#include <iostream>

#include "game/door.h"
#include "platform/process_machine.h"
#include "talvo_version.h"

namespace {

constexpr const char* kHelp =
    "Usage: talvo DATADIR/\n"
    "\n"
    "The Talvo card game, a door: a BBS host (vindel-host, or another host of\n"
    "the same services) runs it for one caller at a time on each node. DATADIR/\n"
    "is the data directory with its trailing '/': talvo.cfg, the deck talvo.dck,\n"
    "the screens and the standings, shared by every node. Errors in these files\n"
    "are shown to the caller and written to standard error with the path.\n"
    "\n"
    "Options (only as the one argument):\n"
    "  --help       this text\n"
    "  --version    the version\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::cout << kHelp;
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << "talvo " << TALVO_VERSION << "\n";
    return 0;
  }
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  // The host's end comes as SIGHUP (and the link closing): the door ends
  // as on a hang-up, storing the standings, instead of dying at once.
  std::signal(SIGHUP, SIG_IGN);
  platform::ProcessMachine process(std::cout);
  return game::door_main(argc, argv, process.machine());
}
