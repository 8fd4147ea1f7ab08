// The standings update on leaving: the visit's change goes into
// "player.dat" in standings order, and the top-ten list is rewritten (and,
// when the caller left with E, shown).
//
// The whole update runs under the data directory's exclusive lock, so saves
// on several nodes follow one another and none loses another's record. The
// player file is reread under the lock and the visit's change (hands played,
// balance won or lost since the record was loaded) is added to the caller's
// record as it stands there (pending_visits.h), so two visits of one name
// at once both count. The file is read into one buffer with room for the
// records the save may add, the record is moved to its place within it,
// and it replaces the old file through "play.tmp"; the top-ten list goes
// into the same batch of replacements (atomic_file.h) when its bytes
// change, so both reach the disk with one flush of the directory. Pending
// records of earlier visits are taken in by the same rewrite.
//
// A save makes as few lookups of names as it can, since on a shared file
// system each is a round trip to the servers: the data directory is opened
// once, and the lock file, the listing of the pending records, every file
// read, created and renamed, and the flush of the directory all go through
// that one descriptor; "player.dat" is opened once, and the descriptor it
// was read from is the old file held across its replacement.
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

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <vector>

#include "game/atomic_file.h"
#include "game/data_files.h"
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

// Stores the visit's change, or keeps it pending; reports on standard error.
void store_visit(Door& door, int64_t most_wait_ms) {
  const Visit visit{door.loaded_player, door.current_player};
  std::string kept;  // the visit's pending record, once there is one
  std::string error;
  const DataDirectory directory(door.config.path(DataLock::kFileName));
  DataLock lock(door.config, DataLock::Mode::kExclusive, 0, &door.link.machine().clock(), directory.fd());
  if (!lock.held() && lock.busy()) {
    kept = keep_pending_visit(door.config, visit, error);
    if (kept.empty()) std::cerr << "talvo: saving the standings: " << error << "\n";
    if (!lock.wait(most_wait_ms) && lock.busy()) door.lock_wait_ms = 0;
  }
  if (lock.held() &&
      store_standings(door.config, kept.empty() ? &visit : nullptr, error, &door.replaced_files, directory.fd())) {
    return;
  }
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
  std::string next;
  next.reserve(stored_file.size() + PlayerRecord::kSize);
  next.assign(stored_file);
  place_record(next, caller);
  return next;
}

void place_record(std::string& player_file, const PlayerRecord& caller) {
  constexpr size_t kSize = PlayerRecord::kSize;
  player_file.resize(player_file.size() - player_file.size() % kSize);
  uint8_t caller_bytes[kSize];
  caller.encode(caller_bytes);
  const std::string_view name = caller.name_text();
  const size_t count = player_file.size() / kSize;

  // The caller's stored records, and the first other record that ranks
  // below the caller: the caller goes before it (at the end when none does).
  size_t place = count;
  std::vector<size_t> copies;
  for (size_t i = 0; i < count; ++i) {
    const char* bytes = player_file.data() + i * kSize;
    if (record_has_name(bytes, name)) {
      copies.push_back(i);
    } else if (place == count &&
               rank_against(PlayerRecord::decode(reinterpret_cast<const uint8_t*>(bytes)), caller) == Rank::kBelow) {
      place = i;
    }
  }

  char* records = player_file.data();
  if (copies.size() == 1) {
    // The usual case: the records between the old place and the new one
    // move by one.
    const size_t old_place = copies.front();
    size_t at = place;
    if (place < old_place) {
      std::memmove(records + (place + 1) * kSize, records + place * kSize, (old_place - place) * kSize);
    } else {
      std::memmove(records + old_place * kSize, records + (old_place + 1) * kSize, (place - old_place - 1) * kSize);
      at = place - 1;
    }
    std::memcpy(records + at * kSize, caller_bytes, kSize);
    return;
  }
  // A new name (or several stored records of it): the gaps of the dropped
  // records close, then the caller's record goes in.
  size_t kept = copies.empty() ? count : copies.front();
  size_t dropped_before_place = 0;
  for (size_t n = 0; n < copies.size(); ++n) {
    dropped_before_place += copies[n] < place;
    const size_t from = copies[n] + 1;
    const size_t to = n + 1 < copies.size() ? copies[n + 1] : count;
    std::memmove(records + kept * kSize, records + from * kSize, (to - from) * kSize);
    kept += to - from;
  }
  player_file.resize(kept * kSize);
  player_file.insert((place - dropped_before_place) * kSize, reinterpret_cast<const char*>(caller_bytes), kSize);
}

bool store_standings(const DoorConfig& config, const Visit* own, std::string& error,
                     std::vector<platform::UniqueFd>* replaced_files, int directory) {
  std::string list_error;
  const bool stored = rewrite_standings(
      config,
      [own](std::string& player_file, std::string&) {
        if (own != nullptr) apply_visit_in_place(player_file, *own);
        return true;
      },
      error, list_error, replaced_files, directory);
  if (!list_error.empty()) std::cerr << "talvo: writing the top-ten list: " << list_error << "\n";
  return stored;
}

bool rewrite_standings(const DoorConfig& config, const StandingsChange& change, std::string& error,
                       std::string& list_error, std::vector<platform::UniqueFd>* replaced_files, int directory) {
  list_error.clear();
  const std::string player_path = config.path(kPlayerFile);
  std::optional<DataDirectory> opened;
  if (directory == AT_FDCWD) directory = opened.emplace(player_path).fd();
  PendingVisits pending(config, directory);
  // Every visit taken in adds at most one record, and so does the change.
  const size_t room = PlayerRecord::kSize * (pending.listed() + 1);
  std::string next;
  struct stat stored_info {};
  platform::UniqueFd stored = open_data_file(player_path, O_RDONLY, error, &stored_info, directory);
  if (!stored.valid() && errno != ENOENT) return false;
  error.clear();
  if (stored.valid() && !read_open_file(stored.get(), stored_info, player_path, next, error, room)) return false;
  const std::string listed_before = top_ten_text(next);
  pending.apply(next);
  if (!change(next, error)) return false;

  // The file read is the one the new file replaces.
  FileReplacement batch(directory);
  if (!batch.add(player_path, config.path(kPlayerTempFile), next, error, std::move(stored),
                 stored_info.st_mode & 0777)) {
    return false;
  }
  std::string stage_error;
  const bool list_staged = stage_top_ten(config, next, batch, stage_error, &listed_before);
  const size_t staged = batch.size();
  if (!pending.mark(next, error)) return false;
  const size_t in_place = batch.commit(error, replaced_files);
  if (in_place == 0) return false;
  pending.remove();
  if (in_place < staged) stage_error = error;
  error.clear();
  if (!list_staged || in_place < staged) list_error = stage_error.empty() ? "cannot write the list" : stage_error;
  return true;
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
