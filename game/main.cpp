// The door program: one caller's visit on the node that the host started it
// for. Usage: talvo DATADIR/   (the data directory with its trailing '/').
//
// A write past the process's file-size limit fails with EFBIG instead of
// ending the door with SIGXFSZ: the save then keeps the old files and the
// door ends with exit code 0, as after any other failed write.
#include <csignal>
#include <iostream>

#include "game/door.h"
#include "platform/process_machine.h"

int main(int argc, char** argv) {
  std::signal(SIGXFSZ, SIG_IGN);
  platform::ProcessMachine process(std::cout);
  return game::door_main(argc, argv, process.machine());
}
