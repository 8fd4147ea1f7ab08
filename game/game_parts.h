// The operations of the game that one part of the door calls in another.
// Each is defined in the file named beside it.
#ifndef TALVO_GAME_GAME_PARTS_H_
#define TALVO_GAME_GAME_PARTS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "game/door.h"

namespace game {

// config.cpp: reads PASSWORD from data_dir + "talvo.cfg" into
// door.config.password and DRAWS into door.config.random_draws, and keeps
// the data directory; ends the door with its message when the file or the
// PASSWORD key is missing.
void read_config(Door& door, std::string_view data_dir);
// The value of the first key line of the file at `path` whose key is `key`.
// Ends the door with its message when the file cannot be opened, when no
// line has the key, or when that line has no value or one longer than
// `most_length`.
std::string find_config_value(Door& door, const std::string& path, std::string_view key, size_t most_length);

// screens.cpp
void clear_screen(Door& door);
void press_enter(Door& door);
void show_credits(Door& door, const char* title);
void show_title_screen(Door& door);
void show_text_file(Door& door, const char* file_name);

// deck.cpp
struct TimeOfDay {
  uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
};
void read_time_of_day(Door& door, TimeOfDay& time);
// The reading that picks cards: the time of day, or under DRAWS RANDOM a
// second (0 to 59) and hundredths (0 to 99) from the machine's random
// source, hour and minute 0. When the source fails the draw takes the time
// of day, and one line on standard error says so.
void read_draw_time(Door& door, TimeOfDay& time);
// Reads record `index` (0 to 51) of the deck file into door.current_card.
void draw_card(Door& door, uint16_t index);
void first_card_indices(const TimeOfDay& time, uint16_t& index_one, uint16_t& index_two);
uint16_t third_card_index(const TimeOfDay& time, uint16_t index_one, uint16_t index_two);

// player_file.cpp
// The number of whole 38-byte records in the player file, creating it empty
// only when it does not exist. -1 when the file exists but cannot be opened
// or measured: callers must not take that for an empty file.
int32_t count_players(Door& door);
// Finds the caller's record (under the shared data lock) into
// door.current_player and greets the caller back, or starts a new player.
void load_player(Door& door);
// A new player in door.current_player: the caller's name, 500, 0 hands.
void start_new_player(Door& door);

// hand_play.cpp: never returns.
[[noreturn]] void play_hands(Door& door);

// standings.cpp
// E in the after-hand menu: stores the standings and shows the top ten.
void save_standings(Door& door);
// Any other ending: stores the standings of a visit that settled a hand and
// has not saved yet, showing nothing.
void save_standings_at_end(Door& door);

// top_ten.cpp
void write_top_ten(Door& door);
void show_top_ten(Door& door);

// sysop_reset.cpp
void sysop_reset(Door& door);

}  // namespace game

#endif  // TALVO_GAME_GAME_PARTS_H_
