// The standings update's pure part: where the caller's record goes among the
// stored records of "player.dat". save_standings (standings.cpp) wraps it
// in the data directory's exclusive lock and the whole-file replacement.
//
//   std::string next = merge_standings(stored_bytes, door.current_player);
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

#include <string>
#include <string_view>

#include "game/records.h"

namespace game {

// The new contents of "player.dat".
std::string merge_standings(std::string_view stored_file, const PlayerRecord& caller);

}  // namespace game

#endif  // TALVO_GAME_STANDINGS_H_
