// The sysop's edits of a player file: a player's balance or hand count set,
// a player deleted, a player renamed. They work on the file's bytes alone;
// talvo-players runs them inside the standings rewrite (standings_edit.h),
// under the door's lock.
//
//   std::string said, error;
//   if (!set_player(file, "ann example", {.balance = 1000}, said, error)) ... error names the player ...
//   std::cout << said << "\n";  // "set Ann Example: balance 700 -> 1000, rank 2 -> 1"
//
// Names are matched as the door matches them (game::equal_folded: a to z in
// either case, every other byte as it stands). The door keeps one record a
// name; should the file hold several, the first in file order is the
// player's (the door greets the caller with it) and the others go, as the
// door's next save of that player would drop them. The other records keep
// their order and their bytes.
//
// On false the file is unchanged and `error` says why: no player of that
// name, or (rename) another player who has the new name already. `said` is
// the one line that tells the sysop what changed: the player's name as the
// file holds it (shown as tools::shown_name shows it), the values before
// and after, and the rank (1 for the first record).
#ifndef TALVO_TOOLS_PLAYER_EDITS_H_
#define TALVO_TOOLS_PLAYER_EDITS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tools {

struct PlayerChange {
  std::optional<int32_t> balance;
  std::optional<int16_t> hands_played;
};

// Sets the fields that `change` holds. The record then moves to its place
// by rank, as the door's save places a record (game::place_record).
bool set_player(std::string& player_file, std::string_view name, const PlayerChange& change, std::string& said,
                std::string& error);

// Removes the player's records.
bool delete_player(std::string& player_file, std::string_view name, std::string& said, std::string& error);

// Writes `new_name` into the player's name field (the bytes behind its NUL
// become 0) and keeps the record where it stands. A new name that differs
// from the old only in the case of a to z is the same player's and is
// taken; any other name that a player has already is refused.
bool rename_player(std::string& player_file, std::string_view old_name, std::string_view new_name, std::string& said,
                   std::string& error);

// Whether `name` can be stored as a name: 1 to 31 bytes, none of them a
// control character (below 32, or 127). Otherwise `problem` says why.
bool storable_name(std::string_view name, std::string& problem);

}  // namespace tools

#endif  // TALVO_TOOLS_PLAYER_EDITS_H_
