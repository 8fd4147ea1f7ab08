/*
 * Sets the options of an already parsed command from the top-level keys of a TOML file, by turning
 * each value into the words that the command line would have carried. A key finds its option by
 * name, and CLI11 then checks, converts and stores the words. The parse must come first, because
 * an option's count tells whether the command line set it. The first fault ends the work with a
 * ConfigError; keys applied before it stay applied.
 */
#include "host/config/config_file.h"

#include <CLI/CLI.hpp>
#include <toml++/toml.h>

#include <sstream>
#include <vector>

namespace host {
namespace {

// Options that are about the run itself, never keys of its file.
bool is_run_option(const CLI::Option& option) {
  for (const std::string& name : option.get_lnames()) {
    if (name == "config" || name == "help" || name == "version") return true;
  }
  return false;
}

CLI::Option* option_for_key(CLI::App& command, const std::string& key) {
  // A key with dashes of its own is refused here, or the second lookup below would take "--nodes"
  // for the option.
  if (key.empty() || key.front() == '-') return nullptr;
  CLI::Option* option = command.get_option_no_throw("--" + key);
  if (option == nullptr) option = command.get_option_no_throw(key);  // a positional
  if (option != nullptr && is_run_option(*option)) return nullptr;
  return option;
}

// The names a sysop may use, for the error about an unknown one.
std::string known_keys(const CLI::App& command) {
  std::string keys;
  for (const CLI::Option* option : command.get_options()) {
    if (is_run_option(*option)) continue;
    std::string name = option->get_lnames().empty() ? option->get_name() : option->get_lnames().front();
    if (name.empty()) continue;
    keys += keys.empty() ? "" : ", ";
    keys += name;
  }
  return keys;
}

class FileErrors {
 public:
  explicit FileErrors(std::string path) : path_(std::move(path)) {}
  [[noreturn]] void fail(const toml::source_region& where, const std::string& what) const {
    throw ConfigError(path_ + ": line " + std::to_string(where.begin.line) + ": " + what);
  }

 private:
  std::string path_;
};

// A scalar as the command line would have spelled it; false for a table or
// an array.
bool scalar_text(const toml::node& value, std::string& text) {
  if (const auto* string = value.as_string()) {
    text = string->get();
  } else if (const auto* integer = value.as_integer()) {
    text = std::to_string(integer->get());
  } else if (const auto* boolean = value.as_boolean()) {
    text = boolean->get() ? "true" : "false";
  } else if (const auto* floating = value.as_floating_point()) {
    std::ostringstream out;
    out << floating->get();
    text = out.str();
  } else {
    return false;
  }
  return true;
}

void apply_key(CLI::Option& option, const std::string& key, const toml::node& value, const FileErrors& errors) {
  const bool flag = option.get_expected_min() == 0;
  std::vector<std::string> words;
  if (flag) {
    if (!value.is_boolean()) errors.fail(value.source(), key + ": a flag takes true or false");
    // `no-register = false` is passed on as the word false and stores it, as --no-register=false
    // would.
    words.push_back(option.get_flag_value(option.get_lnames().front(), value.as_boolean()->get() ? "true" : "false"));
  } else if (const auto* array = value.as_array()) {
    for (const toml::node& element : *array) {
      std::string text;
      if (!scalar_text(element, text)) errors.fail(element.source(), key + ": an array of plain values is expected");
      words.push_back(std::move(text));
    }
    // A list of one is fine for a single-valued option: `port = [23]` passes, while `port = [23,
    // 24]` has 2 words against a maximum of 1.
    if (static_cast<int>(words.size()) > option.get_items_expected_max()) {
      errors.fail(value.source(), key + ": takes one value, not an array");
    }
  } else {
    std::string text;
    if (!scalar_text(value, text)) errors.fail(value.source(), key + ": a table is no option's value");
    words.push_back(std::move(text));
  }
  try {
    // add_result() only keeps the words. The callbacks of the parse are over, so run_callback() is
    // needed to check, convert and store them.
    option.add_result(words);
    option.run_callback();
  } catch (const CLI::Error& error) {
    option.clear();
    errors.fail(value.source(), key + ": " + error.what());
  }
}

}  // namespace

void apply_config_file(CLI::App& command, const std::string& path) {
  FileErrors errors(path);
  toml::table table;
  try {
    table = toml::parse_file(path);
  } catch (const toml::parse_error& error) {
    if (error.source().begin.line == 0) throw ConfigError(path + ": " + std::string(error.description()));
    errors.fail(error.source(), std::string(error.description()));
  }
  // toml++ keeps a table sorted by key, so of two faulty keys the error names the first by name,
  // not the higher one in the file.
  for (const auto& [name, value] : table) {
    const std::string key(name.str());
    CLI::Option* option = option_for_key(command, key);
    if (option == nullptr) {
      errors.fail(name.source(), "unknown key \"" + key + "\" (the keys are: " + known_keys(command) + ")");
    }
    // The key had to be a known one, but its value is not looked at.
    if (option->count() > 0) continue;  // given on the command line
    apply_key(*option, key, value, errors);
  }
}

}  // namespace host
