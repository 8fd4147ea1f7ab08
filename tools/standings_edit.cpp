// A sysop edit under the door's lock, through the door's own rewrite.
#include "tools/standings_edit.h"

#include "game/atomic_file.h"
#include "game/standings.h"
#include "tools/player_file.h"

namespace tools {

namespace {

constexpr const char* kPlayerFile = "player.dat";

}  // namespace

EditResult edit_standings(const game::DoorConfig& config, const PlayerEdit& edit, int64_t most_wait_ms) {
  EditResult result;
  const std::string path = config.path(kPlayerFile);
  game::DataLock lock(config, game::DataLock::Mode::kExclusive, most_wait_ms);
  if (!lock.held()) {
    result.error =
        lock.error().empty() ? "cannot take the lock " + config.path(game::DataLock::kFileName) : lock.error();
    return result;
  }

  // The file as stored is checked before anything of it is taken in.
  std::string stored;
  if (!game::read_whole_file(path, true, stored, result.error)) return result;
  PlayerFile checked = decode_player_file(stored, path);
  if (!checked.problems.empty()) {
    result.problems = std::move(checked.problems);
    result.error = path + " is not a sound player file: left as it is";
    return result;
  }

  std::string said;
  std::string list_error;
  const game::StandingsChange change = [&](std::string& player_file, std::string& error) {
    if (edit(player_file, said, error)) return true;
    error = path + ": " + error;
    return false;
  };
  std::vector<platform::UniqueFd> replaced;  // closed as this returns
  if (!game::rewrite_standings(config, change, result.error, list_error, &replaced)) return result;
  result.changed = true;
  result.said = std::move(said);
  if (!list_error.empty()) result.error = "writing the top-ten list: " + list_error;
  return result;
}

}  // namespace tools
