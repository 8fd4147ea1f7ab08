// Splitting a command's words, and reading its numbers and its data
// directory.
#include "tools/arguments.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "game/data_files.h"

namespace tools {

namespace {

// Turns a command's words into checked values in two stages. split_arguments sorts them into
// operands, flags and option-value pairs without judging the values; the caller then looks options
// up with has and value, and passes a value's text to parse_number or a directory operand to
// data_dir_config. These last two and split_arguments return false with the reason in a string,
// and their other output may be partly filled by then.
bool listed(const std::vector<std::string_view>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool Arguments::has(std::string_view flag) const { return std::find(flags.begin(), flags.end(), flag) != flags.end(); }

// The pointer leads into `values`, so it holds only until that vector changes or the Arguments
// object ends.
const std::string* Arguments::value(std::string_view option) const {
  for (const auto& [name, given] : values) {
    if (name == option) return &given;
  }
  return nullptr;
}

bool split_arguments(std::span<char* const> words, const OptionSet& options, Arguments& arguments,
                     std::string& problem) {
  bool options_end = false;
  for (size_t at = 0; at < words.size(); ++at) {
    const std::string word = words[at];
    if (options_end || !word.starts_with("--")) {
      arguments.operands.push_back(word);
      continue;
    }
    if (word == "--") {
      options_end = true;
      continue;
    }
    const size_t equals = word.find('=');
    const std::string name = word.substr(0, equals);
    if (arguments.has(name) || arguments.value(name) != nullptr) {
      problem = name + " is given twice";
      return false;
    }
    if (listed(options.flags, name) && equals == std::string::npos) {
      arguments.flags.push_back(name);
    } else if (listed(options.valued, name)) {
      if (equals != std::string::npos) {
        arguments.values.emplace_back(name, word.substr(equals + 1));
      } else if (at + 1 < words.size()) {
        // The next word is taken whatever it looks like: "--balance -5" works, and "--board --out"
        // makes "--out" the tag.
        arguments.values.emplace_back(name, words[++at]);
      } else {
        problem = name + " needs a value";
        return false;
      }
    } else {
      problem = listed(options.flags, name) ? name + " takes no value" : "unknown option " + name;
      return false;
    }
  }
  return true;
}

bool parse_number(std::string_view option, std::string_view text, int64_t lowest, int64_t highest, int64_t& value,
                  std::string& problem) {
  const std::string range = " (" + std::to_string(lowest) + " to " + std::to_string(highest) + ")";
  const char* end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, value);
  // from_chars takes a leading '-' but no '+' or blanks, and "12x" fails here because it stops
  // before the end. Digits too many for 64 bits go on to the range message, with `value`
  // unchanged.
  if (text.empty() || stop != end || (failure != std::errc() && failure != std::errc::result_out_of_range)) {
    problem = std::string(option) + ": \"" + std::string(text) + "\" is not a whole number";
    return false;
  }
  if (failure == std::errc::result_out_of_range || value < lowest || value > highest) {
    problem = std::string(option) + ": " + std::string(text) + " is out of range" + range;
    return false;
  }
  return true;
}

bool data_dir_config(const std::string& argument, game::DoorConfig& config, std::string& error) {
  config.data_dir = argument;
  struct stat info {};
  // Only an existing directory gets the '/'; any other text stays a prefix whose last part begins
  // the file names.
  if (!argument.empty() && argument.back() != '/' && ::stat(argument.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    config.data_dir += '/';
  }
  const std::string directory = game::directory_of(config.path("player.dat"));
  if (::stat(directory.c_str(), &info) != 0) {
    error = directory + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    error = directory + ": not a directory";
    return false;
  }
  return true;
}

}  // namespace tools
