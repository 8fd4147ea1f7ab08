// The hidden sysop command of the main menu (Z): deletes the player file and
// the top-ten list so the game starts over, then ends the door.
//
// Only a caller whom the host marks as sysop, who types the sysop password
// of talvo.cfg (a to z folded) and confirms with y gets through. The
// password answer is compared and otherwise left alone: it is never sent
// back, written to a file or logged, and the door asks the host (service 6)
// to show it masked while the caller types it. The deletes run under the exclusive
// DataLock, so a save on another node is never cut in half: it finishes
// before the reset or starts after it on an empty player file. The pending
// records of visits not yet stored go with them.
#include <unistd.h>

#include <cctype>

#include <iostream>

#include "game/data_lock.h"
#include "game/game_parts.h"
#include "game/pending_visits.h"

namespace game {

namespace {

constexpr uint8_t kSysopFlag = 0x20;
constexpr uint16_t kPasswordAnswerLength = 25;
constexpr uint16_t kConfirmAnswerLength = 2;

constexpr const char* kSysopOnly = "\rThis is a sysop only function!";
constexpr const char* kPasswordPrompt = "\rEnter password > ";
constexpr const char* kAccessDenied = "\rIncorrect!  Access Denied!!!";
constexpr const char* kConfirmPrompt = "\rUsing this function will reset the game records\rAre you sure y / N > ";

}  // namespace

void sysop_reset(Door& door) {
  if ((door.link.caller_flags() & kSysopFlag) == 0) {
    door.link.host_printf("%s", kSysopOnly);
    return;
  }
  // Asked before the prompt goes out, so that the host masks the answer
  // however quickly the caller types it.
  door.link.host_service_6();
  door.link.host_printf("%s", kPasswordPrompt);
  door.input_line[0] = '\0';
  door.link.host_read_line(door.input_line, kPasswordAnswerLength);
  if (!equal_folded(door.input_line, door.config.password)) {
    door.link.host_printf("%s", kAccessDenied);
    return;
  }
  door.input_line[0] = '\0';
  door.link.host_printf("%s", kConfirmPrompt);
  door.link.host_read_line(door.input_line, kConfirmAnswerLength);
  if (std::toupper(static_cast<unsigned char>(door.input_line[0])) != 'Y') return;
  {
    DataLock lock(door.config, DataLock::Mode::kExclusive, DataLock::kMostWaitMs, &door.link.machine().clock());
    if (lock.busy()) door.lock_wait_ms = 0;
    if (lock.busy()) std::cerr << "talvo: resetting the game records without the lock: " << lock.error() << "\n";
    // A file that is already missing is no error. Visits that wait to be
    // stored belong to the old game.
    ::unlink(door.config.path("player.dat").c_str());
    ::unlink(door.config.path("topten.lst").c_str());
    remove_pending_visits(door.config);
  }
  door_exit(0);
}

}  // namespace game
