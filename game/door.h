// The door's one per-run object: everything a visit keeps between the steps
// of the game. door_main() creates it; every operation of the game takes it.
//
// Nothing of the game lives in globals, so an in-process host can run the
// door many times, one visit after another or several on threads at once.
#ifndef TALVO_GAME_DOOR_H_
#define TALVO_GAME_DOOR_H_

#include <cstdint>
#include <string>
#include <vector>

#include "game/records.h"
#include "hostlink/hostlink.h"
#include "platform/unique_fd.h"

namespace game {

// The one shared input line: every answer of the caller lands here, menus
// read its first character, and the screen operations send file pieces
// through it.
constexpr size_t kInputLineSize = 120;

struct Door {
  explicit Door(hostlink::HostLink& host_link) : link(host_link) {}

  hostlink::HostLink& link;
  char input_line[kInputLineSize] = {};
  DoorConfig config;
  // The caller's record in memory (filled by load_player).
  PlayerRecord current_player;
  // The caller's record as load_player found or started it: the visit's
  // change, which the save adds to the stored record, is current_player
  // against it (pending_visits.h).
  PlayerRecord loaded_player;
  // Hands settled in this visit.
  uint32_t hands_this_visit = 0;
  // The standings were saved (or their save was tried) on the way out.
  bool standings_saved = false;
  // The longest wait of a reader of the data directory (data_lock.h). A
  // wait for the lock that runs out sets it to 0: a program that holds the
  // lock for so long is stuck, and the caller waits it out only once more,
  // for the save.
  int64_t lock_wait_ms = 30000;
  // The one card in memory: every draw overwrites it whole.
  CardRecord current_card;
  // The files that the save replaced, held until the visit ends: closing
  // the last descriptor of a replaced file frees its blocks, which can wait
  // for the disk, and by then the caller has seen everything.
  std::vector<platform::UniqueFd> replaced_files;
};

// Ends the door with the exit code through the normal program end: unwinds
// to door_main, which returns the code.
[[noreturn]] void door_exit(int code);

// The P/T/E prompt of the main menu and of the after-hand menu.
void show_menu_prompt(Door& door);
// Tells the host that the caller's next answer is one key (service 8 with
// the answer's length, 1), so that a host that can takes the key without
// waiting for Enter. Sent before the prompt, so that the hint is in place
// however quickly the caller answers; a host may ignore it.
void ask_one_key(Door& door);

// Runs one caller's whole visit; returns the exit code.
int door_main(int argc, char** argv, platform::Machine& machine);

}  // namespace game

#endif  // TALVO_GAME_DOOR_H_
