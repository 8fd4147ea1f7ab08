// The words of a talvo-players command after its name: options and
// operands, numbers within a range, and the data directory.
//
//   Arguments words;
//   std::string problem;
//   if (!split_arguments({argv + 2, argv + argc}, {.valued = {"--balance", "--hands"}}, words, problem))
//     return usage_error("talvo-players", problem);
//   words.operands;            // every other word, in order
//   words.value("--balance");  // nullptr when not given
//
// An option is a word that begins with "--" and is one of the command's:
// a flag alone, a valued option followed by its value as the next word or
// after '=' ("--balance=-5"). Any other word beginning with "--" is an
// unknown option. "--" ends the options: every word after it is an operand,
// so that a name beginning with "--" can be given. An option given twice
// is refused.
#ifndef TALVO_TOOLS_ARGUMENTS_H_
#define TALVO_TOOLS_ARGUMENTS_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "game/records.h"

namespace tools {

struct OptionSet {
  std::vector<std::string_view> flags;
  std::vector<std::string_view> valued;
};

struct Arguments {
  std::vector<std::string> operands;
  std::vector<std::string> flags;                           // as given
  std::vector<std::pair<std::string, std::string>> values;  // option, value

  bool has(std::string_view flag) const;
  // The option's value, or nullptr when it was not given.
  const std::string* value(std::string_view option) const;
};

bool split_arguments(std::span<char* const> words, const OptionSet& options, Arguments& arguments,
                     std::string& problem);

// The whole of `text` as a decimal number from `lowest` to `highest`.
// Otherwise false, with `problem` naming `option` and saying why.
bool parse_number(std::string_view option, std::string_view text, int64_t lowest, int64_t highest, int64_t& value,
                  std::string& problem);

// The data directory as the door takes it: a prefix that file names are
// appended to directly ("/srv/bbs/talvo/"). A directory named without its
// trailing '/' gets one. False when the directory that the prefix names
// does not exist, with `error` saying so.
bool data_dir_config(const std::string& argument, game::DoorConfig& config, std::string& error);

}  // namespace tools

#endif  // TALVO_TOOLS_ARGUMENTS_H_
