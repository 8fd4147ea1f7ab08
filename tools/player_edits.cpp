// Set, delete and rename on the records of a player file.
#include "tools/player_edits.h"

#include <cstring>
#include <vector>

#include "game/records.h"
#include "game/standings.h"
#include "tools/player_file.h"

namespace tools {

namespace {

constexpr size_t kSize = game::PlayerRecord::kSize;

// The indexes of the records that carry `name`, in file order.
std::vector<size_t> records_named(std::string_view player_file, std::string_view name) {
  std::vector<size_t> found;
  // The bound is the end of a record, so bytes behind the last whole record are never looked at
  // and an empty file yields no index.
  for (size_t index = 0; (index + 1) * kSize <= player_file.size(); ++index) {
    if (game::record_has_name(player_file.data() + index * kSize, name)) found.push_back(index);
  }
  return found;
}

// Does no bounds check: `index` has to come from records_named on these same bytes, with no record
// moved or erased since.
game::PlayerRecord record_at(std::string_view player_file, size_t index) {
  return game::PlayerRecord::decode(reinterpret_cast<const uint8_t*>(player_file.data() + index * kSize));
}

// Removes the records at `indexes` (ascending).
void remove_records(std::string& player_file, const std::vector<size_t>& indexes) {
  // Goes from the last index to the first, since an erase shifts what lies behind it. With indexes
  // 1 and 3, erasing 1 first would turn record 3 into record 2, and the second erase would hit the
  // wrong record.
  for (size_t n = indexes.size(); n-- > 0;) player_file.erase(indexes[n] * kSize, kSize);
}

std::string no_player(std::string_view name) { return "no player named " + shown_name(name); }

// "; 2 more records of the name dropped" when the name had more than one.
std::string others_note(size_t records, const char* what) {
  // `records` includes the player's own record, so 3 gives "2 more records" and 1 gives no note.
  if (records < 2) return "";
  const size_t more = records - 1;
  return "; " + std::to_string(more) + (more == 1 ? " more record" : " more records") + " of the name " + what;
}

std::string values_of(const game::PlayerRecord& record, size_t rank) {
  return "balance " + std::to_string(record.balance) + ", hands " + std::to_string(record.hands_played) + ", rank " +
         std::to_string(rank);
}

}  // namespace

bool set_player(std::string& player_file, std::string_view name, const PlayerChange& change, std::string& said,
                std::string& error) {
  const std::vector<size_t> copies = records_named(player_file, name);
  if (copies.empty()) {
    error = no_player(name);
    return false;
  }
  const game::PlayerRecord before = record_at(player_file, copies.front());
  game::PlayerRecord after = before;
  if (change.balance) after.balance = *change.balance;
  if (change.hands_played) after.hands_played = *change.hands_played;
  game::place_record(player_file, after);
  // The placement can move the record, so its rank is looked up again; `copies` describes the old
  // bytes and serves only the message from here on. front() relies on place_record having stored
  // the name.
  const size_t new_rank = records_named(player_file, after.name_text()).front() + 1;

  said = "set " + shown_name(before.name_text()) + ":";
  if (change.balance) {
    said += " balance " + std::to_string(before.balance) + " -> " + std::to_string(after.balance) + ",";
  }
  if (change.hands_played) {
    said += " hands " + std::to_string(before.hands_played) + " -> " + std::to_string(after.hands_played) + ",";
  }
  said += " rank " + std::to_string(copies.front() + 1);
  // Index 1 is rank 2; a move to index 0 adds " -> 1", while an unmoved record shows its rank
  // once.
  if (new_rank != copies.front() + 1) said += " -> " + std::to_string(new_rank);
  said += others_note(copies.size(), "dropped");
  return true;
}

bool delete_player(std::string& player_file, std::string_view name, std::string& said, std::string& error) {
  const std::vector<size_t> copies = records_named(player_file, name);
  if (copies.empty()) {
    error = no_player(name);
    return false;
  }
  // Decoded before the removal, since afterwards this index belongs to another record or lies past
  // the end.
  const game::PlayerRecord record = record_at(player_file, copies.front());
  remove_records(player_file, copies);
  said = "deleted " + shown_name(record.name_text()) + ": " + values_of(record, copies.front() + 1) +
         others_note(copies.size(), "deleted");
  return true;
}

bool rename_player(std::string& player_file, std::string_view old_name, std::string_view new_name, std::string& said,
                   std::string& error) {
  const std::vector<size_t> copies = records_named(player_file, old_name);
  if (copies.empty()) {
    error = no_player(old_name);
    return false;
  }
  const game::PlayerRecord record = record_at(player_file, copies.front());
  // A change of case only, such as "ann" to "Ann", skips the search, which would find the player's
  // own record and refuse the rename.
  if (!game::equal_folded(record.name_text(), new_name)) {
    const std::vector<size_t> taken = records_named(player_file, new_name);
    if (!taken.empty()) {
      error = "cannot rename " + shown_name(record.name_text()) + " to " + shown_name(new_name) + ": " +
              shown_name(record_at(player_file, taken.front()).name_text()) + " is another player (rank " +
              std::to_string(taken.front() + 1) + ")";
      return false;
    }
  }
  char* field = player_file.data() + copies.front() * kSize;
  // Clearing the whole field first gives the new name its NUL and leaves nothing of a longer old
  // one. The length is not checked here, so `new_name` has to satisfy storable_name beforehand.
  std::memset(field, 0, game::PlayerRecord::kNameSize);
  std::memcpy(field, new_name.data(), new_name.size());
  // These indexes are all higher than the kept one, so the renamed record does not shift and the
  // rank reported below holds.
  remove_records(player_file, std::vector<size_t>(copies.begin() + 1, copies.end()));
  said = "renamed " + shown_name(record.name_text()) + " to " + shown_name(new_name) + ": " +
         values_of(record, copies.front() + 1) + others_note(copies.size(), "dropped");
  return true;
}

bool storable_name(std::string_view name, std::string& problem) {
  if (name.empty()) {
    problem = "a name may not be empty";
    return false;
  }
  if (name.size() > game::PlayerRecord::kNameSize - 1) {
    problem = "the name " + shown_name(name) + " is " + std::to_string(name.size()) +
              " bytes long; a name holds at most " + std::to_string(game::PlayerRecord::kNameSize - 1);
    return false;
  }
  for (const char c : name) {
    // Where char is signed, byte 0x82 would compare as -126 and be refused as a control character;
    // as 130 it passes.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) {
      problem = "the name " + shown_name(name) + " holds a control character";
      return false;
    }
  }
  return true;
}

}  // namespace tools
