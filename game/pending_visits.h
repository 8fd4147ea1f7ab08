// A visit's change to its caller's record, and the pending records that keep
// a change which could not be stored at once, until a later save stores it.
//
// A visit is stored as a change, not as a record: the hands played and the
// balance won or lost since the record was loaded are added to the caller's
// record as it stands in the player file under the exclusive lock, so two
// visits of one name at once both count. With one visit at a time the
// stored record is exactly the caller's record in memory.
//
//   Visit visit{door.loaded_player, door.current_player};
//   std::string next = apply_visit(stored_bytes, visit);
//
// Pending records. When a save cannot take the lock in time or cannot
// write, the visit goes into a file of its own, "pending.XXXXXX" in the data
// directory (created new, unique, flushed; 92 bytes: a magic word, the
// loaded and the current record, a checksum). Every save that holds the
// exclusive lock takes them in (PendingVisits), in name order:
//
//   PendingVisits pending(config);            // under the exclusive lock
//   pending.apply(stored_bytes);              // adds every visit not yet stored
//   if (!pending.mark(next_bytes, error)) ... // before the new file goes in
//   replace_file(player.dat, ..., next_bytes, error);
//   pending.remove();                         // after it is in place
//
// Never twice: before the new player file is renamed into place, every
// record taken in is renamed to "pending.XXXXXX.<hash>", the hash (64-bit
// FNV-1a) of the new player file. A save that finds such a record and a
// player file with that very hash knows the record is in it (a crash came
// between the rename of the player file and the removal) and only removes
// it; any other player file means the rename never happened, and the
// record is taken in again.
//
// Records that do not read whole. A record that fails its length test (a
// record is written without the lock, so a save may find it still being
// written, or cut short by a crash while it was) or its checksum test (a
// damaged one; and on a data directory kept on a shared file system, a
// record that another machine wrote and flushed may for a moment read here
// with other bytes) is neither applied nor removed: the save goes on
// without it, says so in one line on standard error naming the file, and a
// later save reads it again and applies it once it reads whole. One that
// never does (truly corrupt) stays where it is, logged at every save and
// never applied, until the sysop removes it; it holds up no save.
#ifndef TALVO_GAME_PENDING_VISITS_H_
#define TALVO_GAME_PENDING_VISITS_H_

#include <fcntl.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "game/records.h"

namespace game {

struct Visit {
  PlayerRecord loaded;   // the caller's record as the visit began
  PlayerRecord current;  // as it stands now
};

// The player file with the visit's change applied: the first record with
// the caller's name (case-folded) is the base, or the loaded record when
// there is none; the balance and the hand count change by what the visit
// changed them, held within their ranges; the name's bytes are the base's.
// The result goes into standings order (merge_standings).
std::string apply_visit(std::string_view stored_file, const Visit& visit);
// The same in place (place_record, standings.h).
void apply_visit_in_place(std::string& player_file, const Visit& visit);

// The 64-bit FNV-1a hash of a player file's bytes.
uint64_t player_file_hash(std::string_view bytes);

// Writes the visit as a pending record. Returns its path, or empty with
// `error` set.
std::string keep_pending_visit(const DoorConfig& config, const Visit& visit, std::string& error);

// Removes every pending record (the sysop reset). The caller holds the
// exclusive lock.
void remove_pending_visits(const DoorConfig& config);

class PendingVisits {
 public:
  // Lists the pending records; the caller holds the exclusive lock.
  // `directory`, when held (data_files.h), is the data directory: the
  // records are then listed, read, renamed and removed through it.
  explicit PendingVisits(const DoorConfig& config, int directory = AT_FDCWD);

  // How many pending records there are: at most this many visits apply.
  size_t listed() const { return names_.size(); }
  // Applies every pending visit that is not in `player_file` yet; removes
  // the records that are. A record that does not read whole is left for a
  // later save, with a line on standard error. Returns how many were
  // applied.
  size_t apply(std::string& player_file);
  // Marks the applied records with the hash of the file that will hold
  // them. False when one cannot be renamed: the new file must then not go
  // in (the records marked so far are taken in again by a later save).
  bool mark(std::string_view next_player_file, std::string& error);
  // Removes the applied records once the new file is in place (and its
  // directory flushed). A removal that a crash undoes leaves a record
  // marked for the file in place, which the next save only removes.
  void remove();

 private:
  struct Record {
    std::string path;       // as it stands now
    std::string base_path;  // without the hash
    Visit visit;
  };
  std::string directory_;
  int at_;
  size_t prefix_size_;
  std::vector<std::string> names_;
  std::vector<Record> applied_;
};

}  // namespace game

#endif  // TALVO_GAME_PENDING_VISITS_H_
