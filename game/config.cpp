// The configuration file "talvo.cfg": a small reader of key lines.
//
// The file is read in pieces of at most 79 bytes (see text_pieces.h), each
// taken as a line and read by the rules of key_line.h. Only the first line
// with a matching key counts.
//
// Failures end the door with exit code 0 and one text to the caller:
//   the file cannot be opened          "\rError opening file %s" (the path)
//   no line with the key               "\rAn Error in Application Notify Sysop!"
// The same second text answers a matching line that has no value (the key
// alone, or only punctuation after it) and a value longer than the field
// takes (PASSWORD: 24 characters): a cut password would silently differ
// from the one the sysop wrote, and an empty one is no password.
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
constexpr const char* kOpenError = "\rError opening file %s";
constexpr const char* kKeyError = "\rAn Error in Application Notify Sysop!";

}  // namespace

std::string find_config_value(Door& door, const std::string& path, std::string_view key, size_t most_length) {
  std::string value;
  {
    TextPieces file(path);
    if (!file.is_open()) {
      report_file_error(path, "cannot be read");
      door.link.host_printf(kOpenError, path.c_str());
      door_exit(0);
    }
    std::string line;
    KeyLineMatch match = KeyLineMatch::kOtherLine;
    while (match == KeyLineMatch::kOtherLine && file.next(line)) match = match_key_line(line, key, value);
    if (match == KeyLineMatch::kValue && value.size() <= most_length) return value;
    report_to_sysop(path + ": " +
                    (match == KeyLineMatch::kValue
                         ? "the " + std::string(key) + " value is longer than " + std::to_string(most_length) + " characters"
                         : "no " + std::string(key) + " line with a value"));
  }  // closed before the door ends
  door.link.host_printf("%s", kKeyError);
  door_exit(0);
}

void read_config(Door& door, std::string_view data_dir) {
  const std::string path = std::string(data_dir) + kConfigFile;
  door.config.password = find_config_value(door, path, kPasswordKey, DoorConfig::kPasswordLength);
  door.config.data_dir = data_dir;
}

}  // namespace game
