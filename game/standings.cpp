// The standings update on leaving: the caller's record goes into
// "player.dat" in standings order, and the top-ten list is rewritten and
// shown.
//
// The whole update runs under the data directory's exclusive lock, so saves
// on several nodes follow one another and none loses another's record. The
// player file is reread under the lock, the new file is built whole in
// memory and replaces the old one through "play.tmp" (atomic_file.h); the
// top-ten list follows the same way under the same lock. When the lock
// cannot be taken or a file cannot be written, the old files stand, a line
// on standard error says why, and the caller sees the list as it stands.
#include "game/standings.h"

#include <iostream>

#include "game/atomic_file.h"
#include "game/data_lock.h"
#include "game/game_parts.h"
#include "game/top_ten.h"

namespace game {

namespace {

constexpr const char* kPlayerFile = "player.dat";
constexpr const char* kPlayerTempFile = "play.tmp";

enum class Rank { kAbove, kTie, kBelow };

// How stored record `stored` ranks against the caller's record.
Rank rank_against(const PlayerRecord& stored, const PlayerRecord& caller) {
  if (stored.balance != caller.balance) return stored.balance > caller.balance ? Rank::kAbove : Rank::kBelow;
  if (stored.hands_played != caller.hands_played) {
    return stored.hands_played > caller.hands_played ? Rank::kAbove : Rank::kBelow;
  }
  return Rank::kTie;
}

// Stores the caller's record and the fresh top-ten list; the caller holds
// the exclusive lock.
bool store_standings(const DoorConfig& config, const PlayerRecord& caller, std::string& error) {
  std::string stored;
  if (!read_whole_file(config.path(kPlayerFile), true, stored, error)) return false;
  std::string next = merge_standings(stored, caller);
  if (!replace_file(config.path(kPlayerFile), config.path(kPlayerTempFile), next, error)) return false;
  return store_top_ten(config, next, error);
}

}  // namespace

std::string merge_standings(std::string_view stored_file, const PlayerRecord& caller) {
  uint8_t caller_bytes[PlayerRecord::kSize];
  caller.encode(caller_bytes);
  const std::string_view caller_record(reinterpret_cast<const char*>(caller_bytes), PlayerRecord::kSize);

  std::string next;
  next.reserve(stored_file.size() + PlayerRecord::kSize);
  bool placed = false;
  for (size_t offset = 0; offset + PlayerRecord::kSize <= stored_file.size(); offset += PlayerRecord::kSize) {
    const std::string_view bytes = stored_file.substr(offset, PlayerRecord::kSize);
    const PlayerRecord stored = PlayerRecord::decode(reinterpret_cast<const uint8_t*>(bytes.data()));
    if (equal_folded(stored.name_text(), caller.name_text())) continue;
    if (!placed && rank_against(stored, caller) == Rank::kBelow) {
      next.append(caller_record);
      placed = true;
    }
    next.append(bytes);
  }
  if (!placed) next.append(caller_record);
  return next;
}

void save_standings(Door& door) {
  count_players(door);
  if (door.current_player.hands_played == 0) return;
  {
    DataLock lock(door.config, DataLock::Mode::kExclusive);
    std::string error;
    if (!lock.held()) {
      error = "cannot take the lock " + door.config.path(DataLock::kFileName);
    } else {
      store_standings(door.config, door.current_player, error);
    }
    if (!error.empty()) std::cerr << "talvo: saving the standings: " << error << "\n";
  }
  show_top_ten(door);
}

}  // namespace game
