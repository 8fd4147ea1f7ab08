// Fuzzes the door's readers of the player file and the deck file with any
// file bytes: one whole visit of the door (in-process, against the host
// core) on a data directory whose "player.dat" and "talvo.dck" hold the
// input. The caller passes the opening, plays a hand, looks at the top ten
// and leaves.
//
// Nothing may crash, the door ends with exit code 0, and the player file is
// either as it was or whole records in which the caller's name stands
// exactly once.
//
// Input: a 16-bit little-endian length n, n bytes of "player.dat", the rest
// "talvo.dck".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "game/records.h"
#include "tests/support/door_visit.h"
#include "tests/support/temp_data_dir.h"

using testing_support::DoorVisit;
using testing_support::TempDataDir;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TempDataDir* dir = [] {
    auto* made = new TempDataDir;
    made->write_config("PASSWORD secret\r\n");
    return made;
  }();
  if (size < 2) return 0;
  size_t player_size = data[0] | static_cast<size_t>(data[1]) << 8;
  data += 2;
  size -= 2;
  if (player_size > size) player_size = size;
  const std::string players(reinterpret_cast<const char*>(data), player_size);
  const std::string deck(reinterpret_cast<const char*>(data + player_size), size - player_size);
  dir->write_file("player.dat", players);
  dir->write_file("talvo.dck", deck);
  std::error_code ignored;
  std::filesystem::remove(dir->file_path("topten.lst"), ignored);
  std::filesystem::remove(dir->file_path("play.tmp"), ignored);

  DoorVisit visit({.args = {"talvo", dir->prefix()}});
  visit.clock().set_fallback({12, 0, 10, 75});
  for (const char* line : {"", "", "", "P", "B", "T", "", "B", "E", "E"}) visit.type(line);
  if (visit.run() != 0) std::abort();

  const std::string after = dir->read_file("player.dat");
  if (after == players) return 0;
  if (after.size() % game::PlayerRecord::kSize != 0) std::abort();
  int callers = 0;
  for (const game::PlayerRecord& record : dir->read_players()) {
    callers += game::equal_folded(record.name_text(), "Ann Example");
  }
  if (callers != 1) std::abort();
  return 0;
}
