// The deck file and the drawing of cards.
//
// The door keeps no deck and never shuffles: each card is picked by an index
// computed from the time of day (its seconds and hundredths) and read from
// "talvo.dck" (52 records of 22 bytes) at the moment it is needed.
//
// A draw by the clock can be steered: the index of card three changes every
// 30 ms, so a script that times its key picks the card. Under DRAWS RANDOM
// the second and hundredths are drawn uniformly from the machine's random
// source instead, and the same index rules give the odds of a clock read at
// a random moment. A source that fails costs that one draw its randomness,
// never the visit: the clock stands in and the sysop's log gets one line.
//
// A deck file that is missing, unreadable or shorter than the record drawn
// ends the door with kDeckUnreadable to the caller and exit code 0; the
// door ends before any standings are saved, so nothing is stored and the
// stored records are left as they were.
#include <string>

#include "game/game_parts.h"
#include "game/record_file.h"
#include "game/sysop_report.h"
#include "platform/random_source.h"
#include "platform/registers.h"

namespace game {

namespace {

constexpr const char* kDeckFile = "talvo.dck";
constexpr const char* kDeckUnreadable = "\rThe card deck file talvo.dck is missing or incomplete!  Notify Sysop";
constexpr uint16_t kCards = 52;
constexpr uint32_t kSeconds = 60;
constexpr uint32_t kHundredths = 100;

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

void read_draw_time(Door& door, TimeOfDay& time) {
  if (door.config.random_draws) {
    platform::RandomSource& source = door.link.machine().random();
    uint32_t second = 0, hundredths = 0;
    std::string error;
    if (platform::uniform_below(source, kSeconds, second, error) &&
        platform::uniform_below(source, kHundredths, hundredths, error)) {
      time = TimeOfDay{0, 0, static_cast<uint8_t>(second), static_cast<uint8_t>(hundredths)};
      return;
    }
    report_to_sysop("DRAWS RANDOM: " + error + "; the clock picks this draw");
  }
  read_time_of_day(door, time);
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
