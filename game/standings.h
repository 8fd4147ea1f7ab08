// The standings update: where the caller's record goes among the stored
// records of "player.dat", and the save that stores a visit under the data
// directory's exclusive lock. save_standings (game_parts.h) is the door's
// operation around them.
//
//   std::string next = merge_standings(stored_bytes, door.current_player);
//
//   DataLock lock(config, DataLock::Mode::kExclusive, ...);
//   if (lock.held() && store_standings(config, &visit, error)) ... stored ...
//
// The door holds the data directory open for its save (data_files.h), takes
// the lock through it and passes it on, so that no file of the save looks
// up the directory's path again:
//
//   const DataDirectory directory(config.path(DataLock::kFileName));
//   DataLock lock(config, DataLock::Mode::kExclusive, ..., directory.fd());
//   store_standings(config, &visit, error, &replaced, directory.fd());
//
// A sysop's edit goes through the same rewrite, so that it takes in the
// pending visits as a save does and a visit that ends later adds its change
// to the edited record:
//
//   rewrite_standings(config, [](std::string& file, std::string& error) { ... }, error, list_error);
//
// The stored file is taken as it stands: 38-byte records in file order; the
// bytes of an incomplete last record are not a record and are dropped. Every
// stored record with the caller's name (case-folded) is dropped, the others
// keep their order and their bytes (also those behind a name's NUL), and the
// caller's record goes before the first record that ranks below it: lower
// balance, or equal balance and fewer hands. A stored record that ties with
// the caller (equal balance and equal hands) stays before the caller, so an
// earlier arrival keeps its place.
#ifndef TALVO_GAME_STANDINGS_H_
#define TALVO_GAME_STANDINGS_H_

#include <fcntl.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "game/pending_visits.h"
#include "game/records.h"
#include "platform/unique_fd.h"

namespace game {

// The new contents of "player.dat".
std::string merge_standings(std::string_view stored_file, const PlayerRecord& caller);

// The same in place: `player_file` becomes the new contents, moving only
// the records between the caller's old place and the new one (a new name
// moves those after its place). Capacity reserved for one more record
// spares a copy of the whole file.
void place_record(std::string& player_file, const PlayerRecord& caller);

// Stores the pending visits and `own` (unless it is null: kept pending
// itself) into "player.dat", and the top-ten list for it into "topten.lst"
// when the list changes; the caller holds the exclusive DataLock. Both
// files reach the disk before either is renamed into place, and the player
// file is renamed first. False with `error` set when the player file could not be
// rewritten (the old one stands); a list that cannot be written is only
// reported on standard error. The files replaced go to `replaced_files`
// when it is given (FileReplacement::commit). `directory`, when held, is
// the data directory; otherwise the save opens it itself.
bool store_standings(const DoorConfig& config, const Visit* own, std::string& error,
                     std::vector<platform::UniqueFd>* replaced_files = nullptr, int directory = AT_FDCWD);

// What a rewrite does to the player file, given as it will be written (the
// stored file with the pending visits taken in). False with `error` set
// stops the rewrite: both files stay as they are, and so do the pending
// records.
using StandingsChange = std::function<bool(std::string& player_file, std::string& error)>;

// The rewrite under store_standings, for every writer of the standings (the
// door's save, the sysop's edits): reads "player.dat", takes in the pending
// visits, applies `change`, and replaces "player.dat" and (when it changes)
// "topten.lst" as store_standings does; the caller holds the exclusive
// DataLock. False with `error` set when the player file was not rewritten.
// When it was but the list could not be written, `list_error` says why
// (else it is left empty).
bool rewrite_standings(const DoorConfig& config, const StandingsChange& change, std::string& error,
                       std::string& list_error, std::vector<platform::UniqueFd>* replaced_files = nullptr,
                       int directory = AT_FDCWD);

}  // namespace game

#endif  // TALVO_GAME_STANDINGS_H_
