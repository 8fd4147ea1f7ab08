// The configuration file "talvo.cfg": a small reader of key lines.
//
// The file is read in pieces of at most 79 bytes (see text_pieces.h), each
// taken as a line and read by the rules of key_line.h. Only the first line
// with a matching key counts. The file is opened anew for each key.
//
//   PASSWORD word    the sysop password of the hidden reset (required)
//   DRAWS RANDOM     cards are picked by the random source, not the clock
//                    (optional; DRAWS CLOCK, or no DRAWS line, keeps the
//                    clock)
//
// Failures of PASSWORD end the door with exit code 0 and one text to the
// caller:
//   the file cannot be opened          "\rError opening file %s" (the path)
//   no line with the key               "\rAn Error in Application Notify Sysop!"
// The same second text answers a matching line that has no value (the key
// alone, or only punctuation after it) and a value longer than the field
// takes (PASSWORD: 24 characters): a cut password would silently differ
// from the one the sysop wrote, and an empty one is no password.
//
// A DRAWS line whose value is neither RANDOM nor CLOCK (in any case) leaves
// the clock in charge and says so on standard error, so that a mistyped
// setting shows in the host's log instead of passing unnoticed.
#include <string>
#include <string_view>

#include "game/game_parts.h"
#include "game/key_line.h"
#include "game/sysop_report.h"
#include "game/text_pieces.h"

namespace game {

namespace {

constexpr const char* kConfigFile = "talvo.cfg";
constexpr const char* kPasswordKey = "PASSWORD";
constexpr const char* kDrawsKey = "DRAWS";
constexpr const char* kRandomDraws = "RANDOM";
constexpr const char* kClockDraws = "CLOCK";
constexpr const char* kOpenError = "\rError opening file %s";
constexpr const char* kKeyError = "\rAn Error in Application Notify Sysop!";

struct Lookup {
  bool opened = false;
  KeyLineMatch match = KeyLineMatch::kOtherLine;  // kOtherLine: no line has the key
  std::string value;
};

// The first key line of the file at `path` with the key `key`; the file is
// closed when this returns.
Lookup look_up(const std::string& path, std::string_view key) {
  Lookup found;
  TextPieces file(path);
  found.opened = file.is_open();
  std::string line;
  while (found.opened && found.match == KeyLineMatch::kOtherLine && file.next(line)) {
    found.match = match_key_line(line, key, found.value);
  }
  return found;
}

// Whether the file at `path` sets DRAWS RANDOM.
bool random_draws_set(const std::string& path) {
  const Lookup found = look_up(path, kDrawsKey);
  if (!found.opened) {
    report_to_sysop(path + ": could not be read again for DRAWS; cards are drawn by the clock");
    return false;
  }
  if (found.match == KeyLineMatch::kOtherLine) return false;
  if (found.match == KeyLineMatch::kNoValue) {
    report_to_sysop(path + ": a DRAWS line without a value; cards are drawn by the clock");
    return false;
  }
  if (equal_folded(found.value, kRandomDraws)) return true;
  if (!equal_folded(found.value, kClockDraws)) {
    report_to_sysop(path + ": the DRAWS value \"" + found.value +
                    "\" is neither RANDOM nor CLOCK; cards are drawn by the clock");
  }
  return false;
}

}  // namespace

std::string find_config_value(Door& door, const std::string& path, std::string_view key, size_t most_length) {
  const Lookup found = look_up(path, key);  // closed before the door ends
  if (!found.opened) {
    report_file_error(path, "cannot be read");
    door.link.host_printf(kOpenError, path.c_str());
    door_exit(0);
  }
  if (found.match == KeyLineMatch::kValue && found.value.size() <= most_length) return found.value;
  report_to_sysop(path + ": " +
                  (found.match == KeyLineMatch::kValue
                       ? "the " + std::string(key) + " value is longer than " + std::to_string(most_length) + " characters"
                       : "no " + std::string(key) + " line with a value"));
  door.link.host_printf("%s", kKeyError);
  door_exit(0);
}

void read_config(Door& door, std::string_view data_dir) {
  const std::string path = std::string(data_dir) + kConfigFile;
  door.config.password = find_config_value(door, path, kPasswordKey, DoorConfig::kPasswordLength);
  door.config.random_draws = random_draws_set(path);
  door.config.data_dir = data_dir;
}

}  // namespace game
