// The door program: one caller's visit on the node that the host started it
// for. Usage: talvo DATADIR/   (the data directory with its trailing '/').
#include <iostream>

#include "game/door.h"
#include "platform/process_machine.h"

int main(int argc, char** argv) {
  platform::ProcessMachine process(std::cout);
  return game::door_main(argc, argv, process.machine());
}
