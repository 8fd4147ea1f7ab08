// The top-ten list's pure part: the text of "topten.lst" for a player file,
// and its replacement in the data directory. write_top_ten and show_top_ten
// (top_ten.cpp) are the door's operations around them.
//
//   std::string list = top_ten_text(player_file_bytes);
//
// The list holds the first ten records of the player file (all of them when
// there are fewer), rank, name padded to 31 characters, hands played and
// balance. Every entry begins with a line feed and none ends with one. With
// fewer than ten records the entries have 16 blanks between hands and
// balance, from ten records on 14.
#ifndef TALVO_GAME_TOP_TEN_H_
#define TALVO_GAME_TOP_TEN_H_

#include <string>
#include <string_view>

#include "game/atomic_file.h"
#include "game/records.h"

namespace game {

std::string top_ten_text(std::string_view player_file);

// Writes the list for `player_file` whole as "topten.lst" through
// "topten.tmp" (unless it holds that list already). The caller holds the
// exclusive DataLock. Returns false with `error` set when the list could
// not be written; the old one then stands.
bool store_top_ten(const DoorConfig& config, std::string_view player_file, std::string& error);

// Adds the list for `player_file` to `batch`, unless "topten.lst" holds
// exactly those bytes already (then nothing is rewritten). The list is read
// through the batch's directory. False with `error` set when the list
// cannot be written.
//
// `listed_before`, when given, is the list of the player file that
// `player_file` is to replace. A list that differs from it is new, and is
// added without reading the stored one; one that does not is compared
// with the stored list, which catches a list left behind by a save that
// did not finish.
bool stage_top_ten(const DoorConfig& config, std::string_view player_file, FileReplacement& batch,
                   std::string& error, const std::string* listed_before = nullptr);

}  // namespace game

#endif  // TALVO_GAME_TOP_TEN_H_
