// The standings update on leaving: the visit's change goes into
// "player.dat" in standings order, and the top-ten list is rewritten (and,
// when the caller left with E, shown).
//
// The whole update runs under the data directory's exclusive lock, so saves
// on several nodes follow one another and none loses another's record. The
// player file is reread under the lock and the visit's change (hands played,
// balance won or lost since the record was loaded) is added to the caller's
// record as it stands there (pending_visits.h), so two visits of one name
// at once both count; the new file is built whole in memory and replaces
// the old one through "play.tmp" (atomic_file.h); the top-ten list follows
// the same way under the same lock. Pending records of earlier visits are
// taken in by the same rewrite.
//
// Nothing is lost when the save cannot finish: when the lock is not free at
// once, the visit is first kept as a pending record and the wait (at most
// 30 s, 3 s when the caller is gone and the host will soon end the door)
// begins only then, so a door ended while it waits loses nothing; when the
// wait runs out or a file cannot be read or written, the old files stand,
// the visit stays pending for the next save, and a line on standard error
// says why and where the visit is kept. The caller who left with E sees the
// list as it stands, as after any save.
#include "game/standings.h"

#include <iostream>

#include "game/atomic_file.h"
#include "game/data_lock.h"
#include "game/game_parts.h"
#include "game/pending_visits.h"
#include "game/top_ten.h"

namespace game {

namespace {

constexpr const char* kPlayerFile = "player.dat";
constexpr const char* kPlayerTempFile = "play.tmp";
// How long a door whose caller is gone waits for the lock: well inside the
// host's grace after a stop, since the visit is kept pending before it.
constexpr int64_t kGoneCallerWaitMs = 3000;

enum class Rank { kAbove, kTie, kBelow };

// How stored record `stored` ranks against the caller's record.
Rank rank_against(const PlayerRecord& stored, const PlayerRecord& caller) {
  if (stored.balance != caller.balance) return stored.balance > caller.balance ? Rank::kAbove : Rank::kBelow;
  if (stored.hands_played != caller.hands_played) {
    return stored.hands_played > caller.hands_played ? Rank::kAbove : Rank::kBelow;
  }
  return Rank::kTie;
}

// Stores the pending visits and `own` (unless it is kept pending itself) and
// the fresh top-ten list; the caller holds the exclusive lock. False when
// the player file could not be rewritten.
bool store_standings(const DoorConfig& config, const Visit* own, std::string& error) {
  std::string next;
  if (!read_whole_file(config.path(kPlayerFile), true, next, error)) return false;
  PendingVisits pending(config);
  pending.apply(next);
  if (own != nullptr) next = apply_visit(next, *own);
  if (!pending.mark(next, error)) return false;
  if (!replace_file(config.path(kPlayerFile), config.path(kPlayerTempFile), next, error)) return false;
  pending.remove();
  std::string list_error;
  if (!store_top_ten(config, next, list_error)) {
    std::cerr << "talvo: writing the top-ten list: " << list_error << "\n";
  }
  return true;
}

// Stores the visit's change, or keeps it pending; reports on standard error.
void store_visit(Door& door, int64_t most_wait_ms) {
  const Visit visit{door.loaded_player, door.current_player};
  std::string kept;  // the visit's pending record, once there is one
  std::string error;
  DataLock lock(door.config, DataLock::Mode::kExclusive, 0, &door.link.machine().clock());
  if (!lock.held() && lock.busy()) {
    kept = keep_pending_visit(door.config, visit, error);
    if (kept.empty()) std::cerr << "talvo: saving the standings: " << error << "\n";
    if (!lock.wait(most_wait_ms) && lock.busy()) door.lock_wait_ms = 0;
  }
  if (lock.held() && store_standings(door.config, kept.empty() ? &visit : nullptr, error)) return;
  if (!lock.held()) error = lock.error();
  if (kept.empty()) {
    std::string keep_error;
    kept = keep_pending_visit(door.config, visit, keep_error);
    if (kept.empty()) error += "; the visit is lost: " + keep_error;
  }
  if (!kept.empty()) error += "; the visit is kept in " + kept + " for the next save";
  std::cerr << "talvo: saving the standings: " << error << "\n";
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
  door.standings_saved = true;
  count_players(door);
  if (door.current_player.hands_played == 0) return;
  store_visit(door, DataLock::kMostWaitMs);
  show_top_ten(door);
}

void save_standings_at_end(Door& door) {
  if (door.standings_saved || door.hands_this_visit == 0) return;
  door.standings_saved = true;
  store_visit(door, kGoneCallerWaitMs);
}

}  // namespace game
