// A TOML configuration file for a vindel-host command: every long option of
// the command is a key of the file's top level, named without its dashes,
// and the positional arguments are keys by their names (`door`, an array of
// words). The command line wins: a key sets only an option that the command
// line left unset. Nothing here lists the options, so an option added to
// the command is a key at once.
//
//   CLI::App* serve = app.add_subcommand("serve", ...);
//   ... serve->add_option("--nodes", nodes) ...
//   app.parse(argc, argv);
//   apply_config_file(*serve, "/etc/talvo/vindel-host.toml");   // throws ConfigError
//
//   # vindel-host.toml
//   nodes = 8
//   address = "0.0.0.0"
//   no-register = true
//   door = ["/usr/bin/talvo", "/var/lib/talvo/data/"]
//
// A value is a string, an integer, a boolean (for a flag, or true/false) or,
// for an option that takes several words (door), an array of strings. The
// option's own checks apply. Every error names the file and the line: a
// TOML syntax error, an unknown key, a table, an array for one value or
// with other than strings, or a value that the option refuses.
//
// The file must be a regular file of at most 1 MiB: a FIFO, a device, a
// directory or a socket is refused (naming the file) without reading from
// it, so that a wrong path cannot make the run wait or take a device's
// endless bytes for a configuration.
#ifndef TALVO_HOST_CONFIG_CONFIG_FILE_H_
#define TALVO_HOST_CONFIG_CONFIG_FILE_H_

#include <stdexcept>
#include <string>

namespace CLI {
class App;
}

namespace host {

class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void apply_config_file(CLI::App& command, const std::string& path);

// The string value of one key of the file (the sysop's commands read
// serve's `users` so): "" when the file has no such key. Throws ConfigError
// as above, and for a value that is no string.
std::string config_file_string(const std::string& path, const std::string& key);

}  // namespace host

#endif  // TALVO_HOST_CONFIG_CONFIG_FILE_H_
