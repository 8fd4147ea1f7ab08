// The sysop's control commands on vindel-host's command line, each taking
// `--control PATH` (default: control_socket.h's choose_client_socket, and
// then one line on standard error says which socket the command uses):
//
//   vindel-host nodes [--json]                 who is on which node
//   vindel-host page NODE|all TEXT...          a line to a caller's terminal
//   vindel-host kick NODE [REASON...]          end that call
//   vindel-host shutdown [--in MINUTES] [MESSAGE...]
//                                              warn each minute, then stop
//   vindel-host lock NODE|all [TEXT...]        no new calls on the node(s)
//   vindel-host unlock NODE|all
//   vindel-host time NODE +M|-M                give or take a caller's minutes
//   vindel-host chat NODE                      chat with the caller (chat_client.h)
//
// On a board of several hosts (accounts in PostgreSQL), with --users URI:
//   vindel-host nodes --all                    every host's nodes, with a HOST column
//   vindel-host page|kick|lock|unlock|time NODE@HOST ...
//                                              that host's node (all@HOST for every one)
//   vindel-host shutdown --all ...             every host, each answering for itself
// These go through the board's database (board_reach.h), not a socket.
//
//   ControlCommands control(app, open_board_reach);   // before parsing
//   CLI11_PARSE(app, argc, argv);
//   if (auto status = control.run()) return *status;
//
// control_path_check() is the check of a --control option, here and on
// serve: a path longer than a socket's address holds is a usage error.
#ifndef TALVO_HOST_CONTROL_CONTROL_COMMANDS_H_
#define TALVO_HOST_CONTROL_CONTROL_COMMANDS_H_

#include <CLI/CLI.hpp>

#include "host/control/board_reach.h"
#include <optional>
#include <string>
#include <vector>

namespace host::control {

CLI::Validator control_path_check();

class ControlCommands {
 public:
  // `board`: how --all and NODE@HOST reach the board's other hosts.
  ControlCommands(CLI::App& app, BoardReachOpener board);
  // The exit status of the control command that was parsed; nothing when
  // the command line named none.
  std::optional<int> run() const;
  // Whether the command needs the board's database from serve's --config
  // file (--all or NODE@HOST without --users): the serve program reads it
  // (host/serve_main.cpp) and gives it with set_users().
  bool needs_config() const;
  const std::string& config_path() const { return config_; }
  void set_users(std::string users) { users_ = std::move(users); }

 private:
  CLI::App* nodes_ = nullptr;
  CLI::App* page_ = nullptr;
  CLI::App* kick_ = nullptr;
  CLI::App* shutdown_ = nullptr;
  CLI::App* lock_ = nullptr;
  CLI::App* unlock_ = nullptr;
  CLI::App* time_ = nullptr;
  CLI::App* chat_ = nullptr;
  std::string path_;
  bool json_ = false;
  std::string node_;
  std::vector<std::string> words_;
  int minutes_ = 0;
  std::string change_;  // time: +M or -M
  bool all_hosts_ = false;
  std::string users_;
  std::string config_;
  BoardReachOpener board_;
};


}  // namespace host::control

#endif  // TALVO_HOST_CONTROL_CONTROL_COMMANDS_H_
