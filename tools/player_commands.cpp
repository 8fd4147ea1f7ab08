// The commands of talvo-players: their words, their work, their output.
#include "tools/player_commands.h"

#include <iostream>
#include <limits>
#include <string>

#include "game/atomic_file.h"
#include "game/data_lock.h"
#include "tools/arguments.h"
#include "tools/bulletin.h"
#include "tools/command_line.h"
#include "tools/file_bytes.h"
#include "tools/player_edits.h"
#include "tools/player_file.h"
#include "tools/standings_edit.h"

namespace tools {

namespace {

// Carries out the commands of talvo-players, one run_ function each, taking the words after the
// command's name and returning the exit status: 0 when done, 1 when the work failed, 2 for a usage
// error. list and check read a named file directly. set, del and rename check their words first,
// then pass edit a function that changes the file's bytes, which edit_standings applies to the
// data directory. bulletin reads the player file under a shared lock, draws it and writes it out.
// Results go to standard output, complaints to standard error.
constexpr int kDone = 0;
constexpr int kFailed = 1;

int usage(const std::string& problem) { return usage_error(kPlayersProgram, problem); }

// Returns the status so that a command can report and leave in one statement; read_sound_file
// ignores it and returns false instead.
int failure(const std::string& error) {
  std::cerr << kPlayersProgram << ": " << error << "\n";
  return kFailed;
}

// Reads a player file that must be sound; false after saying why.
bool read_sound_file(const std::string& path, PlayerFile& file) {
  std::string bytes, error;
  if (!read_file_bytes(path, bytes, error)) {
    failure(error);
    return false;
  }
  file = decode_player_file(bytes, path);
  if (file.problems.empty()) return true;
  // Each problem gets its own line before the summary, so the sysop sees them all in one run.
  for (const std::string& problem : file.problems) std::cerr << problem << "\n";
  failure(path + " is not a sound player file");
  return false;
}

// The words of a command that takes `operands` words besides its options.
bool command_words(std::span<char* const> words, const OptionSet& options, size_t operands, const char* expected,
                   Arguments& arguments, int& status) {
  std::string problem;
  // `status` is set only on failure, so the caller returns it only after false. Bad options are
  // reported before a wrong number of operands.
  if (!split_arguments(words, options, arguments, problem)) {
    status = usage(problem);
    return false;
  }
  if (arguments.operands.size() != operands) {
    status = usage(expected);
    return false;
  }
  return true;
}

// Runs an edit on the data directory named by the last operand.
int edit(const std::string& data_dir, const PlayerEdit& player_edit) {
  game::DoorConfig config;
  std::string error;
  // The directory is checked before edit_standings is called, so a mistyped DATADIR ends here with
  // status 1.
  if (!data_dir_config(data_dir, config, error)) return failure(error);
  EditResult result = edit_standings(config, player_edit);
  for (const std::string& problem : result.problems) std::cerr << problem << "\n";
  // A result can hold both a change and an error: the change is then still announced, but the
  // status is 1.
  if (result.changed) std::cout << result.said << "\n";
  if (!result.error.empty()) return failure(result.error);
  return kDone;
}

// A new name given on the command line, or a usage error.
bool name_to_store(const std::string& name, int& status) {
  std::string problem;
  if (storable_name(name, problem)) return true;
  status = usage(problem);
  return false;
}

}  // namespace

int run_list(std::span<char* const> words) {
  // No options are split off here, so the single word is taken as the file's name even when it
  // begins with "--".
  if (words.size() != 1) return usage("list: expected one FILE");
  PlayerFile file;
  if (!read_sound_file(words[0], file)) return kFailed;
  std::cout << format_player_list(file.players);
  return kDone;
}

int run_check(std::span<char* const> words) {
  if (words.size() != 1) return usage("check: expected one FILE");
  PlayerFile file;
  if (!read_sound_file(words[0], file)) return kFailed;
  // Reached only by a sound file; otherwise read_sound_file has already listed the problems and
  // the status is 1.
  std::cout << words[0] << ": a sound player file of " << file.players.size()
            << (file.players.size() == 1 ? " player\n" : " players\n");
  return kDone;
}

int run_set(std::span<char* const> words) {
  Arguments arguments;
  int status = kDone;
  if (!command_words(words, {.flags = {}, .valued = {"--balance", "--hands"}}, 2,
                     "set: expected a NAME and the DATADIR", arguments, status)) {
    return status;
  }
  PlayerChange change;
  std::string problem;
  int64_t number = 0;
  if (const std::string* balance = arguments.value("--balance")) {
    // The limits are those of the type cast to below, so the cast cannot lose digits: 2147483648
    // is refused as out of range.
    if (!parse_number("--balance", *balance, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                      number, problem)) {
      return usage(problem);
    }
    change.balance = static_cast<int32_t>(number);
  }
  if (const std::string* hands = arguments.value("--hands")) {
    // Hands start at 0, so "--hands=-1" is refused, as is 32768, one above the 16-bit maximum.
    if (!parse_number("--hands", *hands, 0, std::numeric_limits<int16_t>::max(), number, problem)) {
      return usage(problem);
    }
    change.hands_played = static_cast<int16_t>(number);
  }
  if (!change.balance && !change.hands_played) return usage("set: give --balance, --hands or both");
  const std::string name = arguments.operands[0];
  // The function captures locals by reference, which is sound because edit uses it before this
  // call returns.
  return edit(arguments.operands[1], [&](std::string& file, std::string& said, std::string& error) {
    return set_player(file, name, change, said, error);
  });
}

int run_delete(std::span<char* const> words) {
  Arguments arguments;
  int status = kDone;
  if (!command_words(words, {}, 2, "del: expected a NAME and the DATADIR", arguments, status)) return status;
  const std::string name = arguments.operands[0];
  return edit(arguments.operands[1], [&](std::string& file, std::string& said, std::string& error) {
    return delete_player(file, name, said, error);
  });
}

int run_rename(std::span<char* const> words) {
  Arguments arguments;
  int status = kDone;
  if (!command_words(words, {}, 3, "rename: expected the OLD name, the NEW one and the DATADIR", arguments, status)) {
    return status;
  }
  const std::string old_name = arguments.operands[0];
  const std::string new_name = arguments.operands[1];
  // Checked before the data directory is touched. Only the new name is tested here; the old one
  // goes to rename_player as typed.
  if (!name_to_store(new_name, status)) return status;
  return edit(arguments.operands[2], [&](std::string& file, std::string& said, std::string& error) {
    return rename_player(file, old_name, new_name, said, error);
  });
}

int run_bulletin(std::span<char* const> words) {
  Arguments arguments;
  int status = kDone;
  if (!command_words(words, {.flags = {"--ansi", "--ascii", "--utf8"}, .valued = {"--board", "--out"}}, 1,
                     "bulletin: expected the DATADIR", arguments, status)) {
    return status;
  }
  // split_arguments has refused unknown and repeated flags, so a count of 1 means exactly one of
  // the three, and the choice below can take --utf8 as what remains.
  if (arguments.flags.size() != 1) return usage("bulletin: give one of --ansi, --ascii and --utf8");
  const std::string& charset_flag = arguments.flags.front();
  const BulletinCharset charset = charset_flag == "--ansi"    ? BulletinCharset::kAnsi
                                  : charset_flag == "--ascii" ? BulletinCharset::kAscii
                                                              : BulletinCharset::kUtf8;
  std::string tag;
  if (const std::string* board = arguments.value("--board")) {
    std::string problem;
    if (!usable_board_tag(*board, problem)) return usage(problem);
    tag = *board;
  }
  // Points into `arguments`, which must stay unchanged until the file is written at the end.
  const std::string* out = arguments.value("--out");
  // "--out=" gives an empty value, which split_arguments lets through.
  if (out != nullptr && out->empty()) return usage("--out: the FILE may not be empty");

  game::DoorConfig config;
  std::string error;
  if (!data_dir_config(arguments.operands[0], config, error)) return failure(error);
  const std::string path = config.path("player.dat");
  // Declared outside the block so that the bytes outlive the lock object, which is gone before the
  // decoding and drawing begin.
  std::string bytes;
  {
    // Read as the door reads the standings: under the shared lock when it
    // can be had, else as the file stands (it is only ever replaced whole).
    game::DataLock lock(config, game::DataLock::Mode::kShared);
    // A busy lock only brings a warning; failing to read the file ends the command.
    if (lock.busy()) std::cerr << kPlayersProgram << ": reading without the lock: " << lock.error() << "\n";
    if (!game::read_whole_file(path, true, bytes, error)) return failure(error);
  }
  PlayerFile file = decode_player_file(bytes, path);
  // An unsound file stops the command before anything is drawn, so an existing bulletin at --out
  // stays as it was.
  if (!file.problems.empty()) {
    for (const std::string& problem : file.problems) std::cerr << problem << "\n";
    return failure(path + " is not a sound player file");
  }
  // The filter runs only with a tag. A board without players is no error: its bulletin says that
  // no one is on the list.
  const std::string screen =
      standings_bulletin(tag.empty() ? file.players : players_of_board(file.players, tag), charset, tag);
  if (out == nullptr) {
    // Flushed before the stream is tested, so that a write error still waiting in the buffer, such
    // as a full disk, shows in the status.
    std::cout << screen << std::flush;
    return std::cout ? kDone : failure("cannot write the bulletin to standard output");
  }
  // The temporary name is the target's own with ".tmp" added, so both lie in the same directory.
  if (!game::replace_file(*out, *out + ".tmp", screen, error)) return failure(error);
  return kDone;
}

}  // namespace tools
