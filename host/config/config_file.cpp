#include "host/config/config_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <toml++/toml.h>

#include <cstring>
#include <sstream>
#include <vector>

namespace host {
namespace {

// No sysop's configuration comes near this; a file that does is no
// configuration (a log or a disk image named by mistake).
constexpr off_t kLargestFile = 1 << 20;

// A descriptor, closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::string kind_of_file(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a file of an unknown kind";
}

// The bytes of the file at `path`, which must be a regular file: a FIFO
// would wait for a writer for ever, and a device such as /dev/zero never
// ends (or reads as nothing). Opened without blocking, then checked on the
// open descriptor, so that nothing can be swapped in between.
std::string read_regular_file(const std::string& path) {
  auto failure = [&](const std::string& what) { return ConfigError(path + ": " + what); };
  Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.fd() < 0) throw failure(std::string("cannot open it: ") + std::strerror(errno));
  struct stat status {};
  if (::fstat(file.fd(), &status) != 0) throw failure(std::string("cannot stat it: ") + std::strerror(errno));
  if (!S_ISREG(status.st_mode)) throw failure(kind_of_file(status.st_mode) + ", not a regular file");
  const std::string too_large =
      "larger than " + std::to_string(kLargestFile >> 20) + " MiB, too large for a configuration file";
  if (status.st_size > kLargestFile) throw failure(too_large);
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t count = ::read(file.fd(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw failure(std::string("cannot read it: ") + std::strerror(errno));
    if (count == 0) return text;
    text.append(buffer, static_cast<size_t>(count));
    if (text.size() > static_cast<size_t>(kLargestFile)) throw failure(too_large);  // it grew
  }
}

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

// The names a sysop may use, for the error about an unknown one. An option
// hidden from --help (group "", such as the tests' --test-minute-ms) is
// not among them.
std::string known_keys(const CLI::App& command) {
  std::string keys;
  for (const CLI::Option* option : command.get_options()) {
    if (is_run_option(*option) || option->get_group().empty()) continue;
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

const char* type_name(const toml::node& value) {
  switch (value.type()) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a number";
    case toml::node_type::boolean: return "a boolean";
    default: return "a date or time";
  }
}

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
    words.push_back(option.get_flag_value(option.get_lnames().front(), value.as_boolean()->get() ? "true" : "false"));
  } else if (const auto* array = value.as_array()) {
    // Only an option of several words takes an array, and its words are
    // strings, as a command line's are: door = ["/usr/bin/talvo", "data/"].
    if (option.get_items_expected_max() <= 1) errors.fail(value.source(), key + ": takes one value, not an array");
    for (const toml::node& element : *array) {
      const auto* string = element.as_string();
      if (string == nullptr) {
        errors.fail(element.source(), key + ": takes an array of strings, and this element is " + type_name(element));
      }
      words.push_back(string->get());
    }
  } else {
    std::string text;
    if (!scalar_text(value, text)) errors.fail(value.source(), key + ": " + type_name(value) + " is no option's value");
    words.push_back(std::move(text));
  }
  try {
    option.add_result(words);
    option.run_callback();
  } catch (const CLI::Error& error) {
    option.clear();
    errors.fail(value.source(), key + ": " + error.what());
  }
}

toml::table parsed_file(const std::string& path, const FileErrors& errors) {
  try {
    return toml::parse(read_regular_file(path), path);
  } catch (const toml::parse_error& error) {
    if (error.source().begin.line == 0) throw ConfigError(path + ": " + std::string(error.description()));
    errors.fail(error.source(), std::string(error.description()));
  }
}

}  // namespace

void apply_config_file(CLI::App& command, const std::string& path) {
  FileErrors errors(path);
  toml::table table = parsed_file(path, errors);
  for (const auto& [name, value] : table) {
    const std::string key(name.str());
    CLI::Option* option = option_for_key(command, key);
    if (option == nullptr) {
      errors.fail(name.source(), "unknown key \"" + key + "\" (the keys are: " + known_keys(command) + ")");
    }
    if (option->count() > 0) continue;  // given on the command line
    apply_key(*option, key, value, errors);
  }
}

std::string config_file_string(const std::string& path, const std::string& key) {
  FileErrors errors(path);
  toml::table table = parsed_file(path, errors);
  const toml::node* value = table.get(key);
  if (value == nullptr) return "";
  const auto* text = value->as_string();
  if (text == nullptr) errors.fail(value->source(), key + ": takes a string, and this is " + type_name(*value));
  return text->get();
}

}  // namespace host
