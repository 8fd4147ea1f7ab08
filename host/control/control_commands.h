// The sysop's control commands on vindel-host's command line, each taking
// `--control PATH` (default: control_socket.h's default_client_control_path):
//
//   vindel-host nodes [--json]                 who is on which node
//   vindel-host page NODE|all TEXT...          a line to a caller's terminal
//   vindel-host kick NODE [REASON...]          end that call
//   vindel-host shutdown [--in MINUTES] [MESSAGE...]
//                                              warn each minute, then stop
//
//   ControlCommands control(app);              // before parsing
//   CLI11_PARSE(app, argc, argv);
//   if (auto status = control.run()) return *status;
#ifndef TALVO_HOST_CONTROL_CONTROL_COMMANDS_H_
#define TALVO_HOST_CONTROL_CONTROL_COMMANDS_H_

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

namespace host::control {

class ControlCommands {
 public:
  explicit ControlCommands(CLI::App& app);
  // The exit status of the control command that was parsed; nothing when
  // the command line named none.
  std::optional<int> run() const;

 private:
  CLI::App* nodes_ = nullptr;
  CLI::App* page_ = nullptr;
  CLI::App* kick_ = nullptr;
  CLI::App* shutdown_ = nullptr;
  std::string path_;
  bool json_ = false;
  std::string node_;
  std::vector<std::string> words_;
  int minutes_ = 0;
};

}  // namespace host::control

#endif  // TALVO_HOST_CONTROL_CONTROL_COMMANDS_H_
