// One sysop edit of a data directory's standings, made the way the door
// saves a visit: under the door's exclusive lock (game::DataLock, waiting
// for it as long as the door does), on the player file as it stands with
// the pending visits taken in, and written crash-safe with the top-ten list
// that goes with it (game::rewrite_standings: temporary files flushed and
// renamed into place, never a file deleted first).
//
//   EditResult result = edit_standings(config, [&](std::string& file, std::string& said, std::string& error) {
//     return tools::delete_player(file, "Ann", said, error);
//   });
//   for (const std::string& line : result.problems) std::cerr << line << "\n";
//   if (!result.error.empty()) std::cerr << "talvo-players: " << result.error << "\n";
//   if (result.changed) std::cout << result.said << "\n";
//
// A visit that is on at the time adds its change to the record as the edit
// left it when it saves (pending_visits.h): the edit and the visit both
// count. A visit of a player whose record the edit deleted or renamed
// stores the record it began with, plus its change, under the name it
// began with.
//
// A player file that is no sound one (a size that is no whole number of
// records, a name without its NUL) is left as it is: the edit is refused
// with its problems, as `talvo-players check` names them.
#ifndef TALVO_TOOLS_STANDINGS_EDIT_H_
#define TALVO_TOOLS_STANDINGS_EDIT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "game/data_lock.h"
#include "game/records.h"

namespace tools {

// Changes the player file in place and says what it changed, or returns
// false with `error` set (the files then stay as they are).
using PlayerEdit = std::function<bool(std::string& player_file, std::string& said, std::string& error)>;

struct EditResult {
  bool changed = false;               // player.dat holds the edit
  std::string said;                   // the edit's own line, when changed
  std::vector<std::string> problems;  // "FILE: what is wrong" of an unsound player file
  std::string error;                  // what failed and where; empty when all went well
};

EditResult edit_standings(const game::DoorConfig& config, const PlayerEdit& edit,
                          int64_t most_wait_ms = game::DataLock::kMostWaitMs);

}  // namespace tools

#endif  // TALVO_TOOLS_STANDINGS_EDIT_H_
