// The player file "player.dat": 38-byte PlayerRecords in standings order,
// read at start-up to find the caller's record.
//
// The lookup runs under the data directory's shared lock (data_lock.h), so
// it sees the file whole even while another node replaces it: a returning
// caller is never taken for a new one because the file was half replaced.
// A lock that another program holds for more than 30 s is given up with a
// line on standard error, and the file is read without it (the file is
// only ever replaced whole, so it is still read whole). Record offsets are
// 64-bit: a file of any number of records is read right.
//
// count_players creates the file empty only when it does not exist; a file
// that exists but cannot be opened, or is no regular file (a symlink, FIFO,
// device or directory is never followed or read: data_files.h), is never
// re-created or emptied, and count_players says so with -1. The lookup then
// finds no record and the caller starts as a new player; the save keeps the
// visit pending until the player file is a regular file again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>

#include "game/atomic_file.h"
#include "game/data_files.h"
#include "game/data_lock.h"
#include "game/game_parts.h"
#include "platform/unique_fd.h"

namespace game {

namespace {

constexpr const char* kPlayerFile = "player.dat";
constexpr int32_t kNewPlayerBalance = 500;

constexpr const char* kWelcomeBackAnsi = "\r\x1b[0;1;33mWelcome back to \x1b[0;1;35mTalvo \x1b[0;1;36m%s";
constexpr const char* kWelcomeBackPlain = "\rWelcome back to Talvo %s";
constexpr const char* kReturningBalanceAnsi = "\r\x1b[0;1;33mYour account balance is \x1b[0;1;31m%ld";
constexpr const char* kBalancePlain = "\rYour account balance is %ld";
constexpr const char* kHandsAnsi = "\r\r\x1b[0;1;33mYou have played \x1b[0;1;34m%d \x1b[0;1;33mhands";
constexpr const char* kHandsPlain = "\r\rYou have played %d hands";
constexpr const char* kWelcomeAnsi = "\r\x1b[0;1;33mWelcome to \x1b[0;1;31mTalvo \x1b[0;1;36m%s\x1b[0m";
constexpr const char* kWelcomePlain = "\rWelcome to Talvo %s";
constexpr const char* kNewBalanceAnsi = "\r\x1b[0;1;33mYour account balance is \x1b[0;1;31m%ld\x1b[0m";

// The caller's name as the host gives it, cut to what a record's name
// field holds (31 characters).
std::string caller_name(Door& door) {
  std::string name = door.link.caller_name();
  if (name.size() >= PlayerRecord::kNameSize) name.resize(PlayerRecord::kNameSize - 1);
  return name;
}

// Creates an empty file at `path` unless something is there by then (never
// through a symlink).
void create_empty(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

// Reads the records in file order into door.current_player until one
// carries `name` under the case-folded comparison. True on a match; the
// record then stays in door.current_player exactly as stored.
bool find_player(Door& door, const std::string& name) {
  std::string file;
  std::string error;
  if (!read_whole_file(door.config.path(kPlayerFile), false, file, error)) return false;
  for (size_t at = 0; at + PlayerRecord::kSize <= file.size(); at += PlayerRecord::kSize) {
    door.current_player = PlayerRecord::decode(reinterpret_cast<const uint8_t*>(file.data() + at));
    if (equal_folded(door.current_player.name_text(), name)) return true;
  }
  return false;
}

void greet_returning_player(Door& door, const std::string& name) {
  door.link.host_printf(door.link.ansi() ? kWelcomeBackAnsi : kWelcomeBackPlain, name.c_str());
  door.link.host_printf(door.link.ansi() ? kReturningBalanceAnsi : kBalancePlain,
                        static_cast<long>(door.current_player.balance));
  door.link.host_printf(door.link.ansi() ? kHandsAnsi : kHandsPlain,
                        static_cast<int>(door.current_player.hands_played));
}

}  // namespace

int32_t count_players(Door& door) {
  const std::string path = door.config.path(kPlayerFile);
  std::string error;
  struct stat info {};
  platform::UniqueFd file = open_data_file(path, O_RDONLY, error, &info);
  if (!file.valid()) {
    if (errno != ENOENT) return -1;
    create_empty(path);
    return 0;
  }
  const off_t records = info.st_size / static_cast<off_t>(PlayerRecord::kSize);
  return records > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                       : static_cast<int32_t>(records);
}

void load_player(Door& door) {
  const std::string name = caller_name(door);
  bool returning = false;
  {
    // Without the lock (a data directory the door may not write, say) the
    // lookup still goes on.
    DataLock lock(door.config, DataLock::Mode::kShared, door.lock_wait_ms, &door.link.machine().clock());
    if (lock.busy()) door.lock_wait_ms = 0;
    if (lock.busy()) std::cerr << "talvo: reading the player file without the lock: " << lock.error() << "\n";
    const int32_t count = count_players(door);
    returning = count > 0 && find_player(door, name);
  }  // the texts go out after the lock is released
  if (returning) {
    greet_returning_player(door, door.link.caller_name());
  } else {
    start_new_player(door);
  }
  door.loaded_player = door.current_player;
}

void start_new_player(Door& door) {
  const std::string name = caller_name(door);
  // The bytes of the field behind the NUL stay as they are.
  std::memcpy(door.current_player.name, name.c_str(), name.size() + 1);
  door.current_player.balance = kNewPlayerBalance;
  door.current_player.hands_played = 0;
  door.link.host_printf(door.link.ansi() ? kWelcomeAnsi : kWelcomePlain, door.link.caller_name().c_str());
  door.link.host_printf(door.link.ansi() ? kNewBalanceAnsi : kBalancePlain, static_cast<long>(kNewPlayerBalance));
}

}  // namespace game
