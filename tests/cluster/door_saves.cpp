// The door's own save, made again and again by one process: each save is
// a visit of one hand that won 15, stored as the door stores it (the data
// directory held open, the exclusive lock on its lock file, then
// game::store_standings). The cluster test runs one of these on each host
// machine at the same moment, both on the shared volume and on one
// player's record: when the volume keeps the door's lock and file protocol
// sound between machines, the record ends with every save's hand.
//
//   door_saves DATA_DIR/ NAME COUNT
//
// Exits 0 once COUNT saves are stored, 1 (with the door's message) at the
// first that is not, 2 on a usage error.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "game/data_files.h"
#include "game/data_lock.h"
#include "game/standings.h"
#include "platform/unique_fd.h"

int main(int argc, char** argv) {
  if (argc != 4 || std::atoi(argv[3]) <= 0) {
    std::fprintf(stderr, "usage: door_saves DATA_DIR/ NAME COUNT\n");
    return 2;
  }
  game::DoorConfig config;
  config.data_dir = argv[1];
  const std::string name = argv[2];
  const int count = std::atoi(argv[3]);
  game::PlayerRecord loaded;
  name.copy(loaded.name, game::PlayerRecord::kNameSize - 1);
  for (int save = 0; save < count; ++save) {
    game::PlayerRecord won = loaded;
    won.balance += 15;
    won.hands_played += 1;
    const game::Visit visit{loaded, won};
    const game::DataDirectory directory(config.path(game::DataLock::kFileName));
    game::DataLock lock(config, game::DataLock::Mode::kExclusive, game::DataLock::kMostWaitMs, nullptr,
                        directory.fd());
    if (!lock.held()) {
      std::fprintf(stderr, "door_saves: save %d: %s\n", save + 1, lock.error().c_str());
      return 1;
    }
    std::string error;
    std::vector<platform::UniqueFd> replaced;
    if (!game::store_standings(config, &visit, error, &replaced, directory.fd())) {
      std::fprintf(stderr, "door_saves: save %d: %s\n", save + 1, error.c_str());
      return 1;
    }
  }
  return 0;
}
