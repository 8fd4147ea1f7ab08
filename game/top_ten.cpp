// The top-ten list: "topten.lst" generated from the player file, and its
// display.
//
// The list is written whole through "topten.tmp" and renamed into place
// (atomic_file.h) under the exclusive DataLock, so a node that shows it
// meanwhile sees the old list or the new one, never a part; a list whose
// bytes do not change is left as it is. The display reads the file whole
// under the shared lock and sends it after letting go, so a slow caller
// never holds up another node's save. Neither follows a symlink or reads
// anything but a regular file under the list's name: a list that is no
// regular file is shown as no list, and is left alone. The save reads and
// replaces the list through the data directory it holds open.
#include "game/top_ten.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "game/atomic_file.h"
#include "game/data_lock.h"
#include "game/game_parts.h"

namespace game {

namespace {

constexpr const char* kListFile = "topten.lst";
constexpr const char* kListTempFile = "topten.tmp";
constexpr const char* kPlayerFile = "player.dat";
constexpr size_t kListed = 10;
constexpr size_t kNameWidth = PlayerRecord::kNameSize - 1;
// Pieces of the list are sent as file lines of at most this many bytes.
constexpr size_t kPieceSize = 79;

constexpr const char* kShortListGap = "                ";  // 16 blanks
constexpr const char* kFullListGap = "              ";    // 14 blanks

constexpr const char* kHeaderAnsi =
    "\r   \x1b[0;1;35mPlayer Name                   \x1b[0;1;36mNumber of Hands            \x1b[0;1;32mBalance";
constexpr const char* kHeaderPlain = "\r   Player Name                   Number of Hands            Balance";
constexpr const char* kNoOneAnsi = "\r\r\x1b[0;1;31mNo one on the list!";
constexpr const char* kNoOnePlain = "\r\rNo one on the list!";
constexpr const char* kLineAnsi = "\r\x1b[0;1;33m%s";
constexpr const char* kLinePlain = "\r%s";

std::string entry(size_t rank, const PlayerRecord& record, const char* gap) {
  std::string name(record.name_text().substr(0, kNameWidth));
  name.resize(kNameWidth, ' ');
  char line[128];
  int length = std::snprintf(line, sizeof line, "\n%2d. %s %5d%s%10ld", static_cast<int>(rank), name.c_str(),
                             static_cast<int>(record.hands_played), gap, static_cast<long>(record.balance));
  return std::string(line, static_cast<size_t>(std::max(length, 0)));
}

}  // namespace

std::string top_ten_text(std::string_view player_file) {
  const size_t records = player_file.size() / PlayerRecord::kSize;
  const char* gap = records < kListed ? kShortListGap : kFullListGap;
  std::string list;
  for (size_t i = 0; i < std::min(records, kListed); ++i) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(player_file.data() + i * PlayerRecord::kSize);
    list += entry(i + 1, PlayerRecord::decode(bytes), gap);
  }
  return list;
}

bool stage_top_ten(const DoorConfig& config, std::string_view player_file, FileReplacement& batch,
                   std::string& error, const std::string* listed_before) {
  const std::string list = top_ten_text(player_file);
  // A list of the same bytes stays as it is: most saves do not change the
  // top ten, and the list's bytes were flushed before it was renamed in.
  // A list that differs from the replaced file's is written without a look
  // at the stored one; should that hold these bytes after all (left by a
  // save that did not finish), writing them again does no harm.
  if (listed_before == nullptr || *listed_before == list) {
    std::string stored;
    std::string unreadable;
    if (read_whole_file(config.path(kListFile), false, stored, unreadable, 0, batch.directory()) && stored == list) {
      return true;
    }
  }
  return batch.add(config.path(kListFile), config.path(kListTempFile), list, error);
}

bool store_top_ten(const DoorConfig& config, std::string_view player_file, std::string& error) {
  FileReplacement batch;
  if (!stage_top_ten(config, player_file, batch, error)) return false;
  const size_t staged = batch.size();
  return batch.commit(error) == staged;
}

void write_top_ten(Door& door) {
  {
    DataLock lock(door.config, DataLock::Mode::kExclusive, DataLock::kMostWaitMs, &door.link.machine().clock());
    std::string player_file;
    std::string error;
    if (!lock.held()) {
      error = lock.error().empty() ? "cannot take the lock " + door.config.path(DataLock::kFileName) : lock.error();
    } else if (read_whole_file(door.config.path(kPlayerFile), true, player_file, error)) {
      store_top_ten(door.config, player_file, error);
    }
    if (!error.empty()) std::cerr << "talvo: writing the top-ten list: " << error << "\n";
  }
  show_top_ten(door);
}

void show_top_ten(Door& door) {
  door.link.host_printf("%s", door.link.ansi() ? kHeaderAnsi : kHeaderPlain);
  std::string list;
  bool found;
  {
    DataLock lock(door.config, DataLock::Mode::kShared, door.lock_wait_ms, &door.link.machine().clock());
    if (lock.busy()) door.lock_wait_ms = 0;
    if (lock.busy()) std::cerr << "talvo: reading the top-ten list without the lock: " << lock.error() << "\n";
    std::string error;
    found = read_whole_file(door.config.path(kListFile), false, list, error);
  }
  if (!found) {
    door.link.host_printf("%s", door.link.ansi() ? kNoOneAnsi : kNoOnePlain);
    press_enter(door);
    return;
  }
  // File lines as a line reader takes them: up to and including a line
  // feed, at most kPieceSize bytes each.
  std::string_view rest = list;
  while (!rest.empty()) {
    size_t end = std::min({rest.find('\n') == std::string_view::npos ? rest.size() : rest.find('\n') + 1,
                           kPieceSize, rest.size()});
    std::string piece(rest.substr(0, end));
    rest.remove_prefix(end);
    door.link.host_printf(door.link.ansi() ? kLineAnsi : kLinePlain, piece.c_str());
  }
}

}  // namespace game
