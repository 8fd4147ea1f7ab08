// The deck file and the drawing of cards.
//
// The door keeps no deck and never shuffles: each card is picked by an index
// computed from the time of day (its seconds and hundredths) and read from
// "talvo.dck" (52 records of 22 bytes) at the moment it is needed.
//
// A deck file that is missing, unreadable or shorter than the record drawn
// ends the door with kDeckUnreadable to the caller and exit code 0; the
// door ends before any standings are saved, so nothing is stored and the
// stored records are left as they were.
#include "game/game_parts.h"
#include "game/record_file.h"
#include "game/sysop_report.h"
#include "platform/registers.h"

namespace game {

namespace {

constexpr const char* kDeckFile = "talvo.dck";
constexpr const char* kDeckUnreadable = "\rThe card deck file talvo.dck is missing or incomplete!  Notify Sysop";
constexpr uint16_t kCards = 52;

// Values past the last card are halved.
uint16_t fold_into_deck(uint16_t index) { return index >= kCards ? static_cast<uint16_t>(index / 2) : index; }

}  // namespace

void read_time_of_day(Door& door, TimeOfDay& time) {
  platform::Registers registers;
  registers.set_ah(platform::kDosTimeOfDay);
  door.link.machine().interrupt(platform::kDosInterrupt, registers);
  time.hour = registers.ch();
  time.minute = registers.cl();
  time.second = registers.dh();
  time.hundredths = registers.dl();
}

void draw_card(Door& door, uint16_t index) {
  uint8_t bytes[CardRecord::kSize];
  if (index >= kCards || !read_record(door.config.path(kDeckFile), index, sizeof bytes, bytes)) {
    report_file_error(door.config.path(kDeckFile), "holds fewer than " + std::to_string(index + 1) + " of the " +
                                                       std::to_string(kCards) + " cards");
    door.link.host_printf("%s", kDeckUnreadable);
    door_exit(0);
  }
  door.current_card = CardRecord::decode(bytes);
}

void first_card_indices(const TimeOfDay& time, uint16_t& index_one, uint16_t& index_two) {
  index_one = fold_into_deck(time.second);
  index_two = fold_into_deck(time.hundredths);
  if (index_two == index_one) index_two = static_cast<uint16_t>((index_one + index_two) / 3);
}

uint16_t third_card_index(const TimeOfDay& time, uint16_t index_one, uint16_t index_two) {
  uint16_t t = fold_into_deck(static_cast<uint16_t>((time.second + time.hundredths) / 3));
  if (t == index_one || t == index_two) t = static_cast<uint16_t>((index_one + index_two + t) / 4);
  return t;
}

}  // namespace game
