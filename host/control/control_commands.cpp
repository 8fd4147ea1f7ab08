/*
 * Declares the sysop's commands on a CLI11 app and, after the parse, turns the given one into a
 * Request and sends it. The constructor binds options to members, the parse fills them and run()
 * reads them, so the calls must come in that order. When needs_config() is true, users_ is still
 * empty and run() would refuse, so the database must be filled in between. run() checks the words
 * first, then picks the route: the board for --all or NODE@HOST, otherwise a control socket on
 * this machine.
 */
#include "host/control/control_commands.h"

#include <iostream>

#include "host/control/chat_client.h"
#include "host/control/control_client.h"
#include "host/control/control_socket.h"

namespace host::control {
namespace {

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    // The test is on the text so far, so no blank comes first: {"back", "soon"} gives "back soon",
    // and no words give "".
    if (!text.empty()) text.push_back(' ');
    text += word;
  }
  return text;
}

}  // namespace

CLI::Validator control_path_check() {
  // CLI11 takes an empty string as acceptance and any other as the error text, so an overlong path
  // is refused during the parse, before a connection is tried.
  return CLI::Validator(
      [](const std::string& path) -> std::string {
        if (path.size() <= kLongestControlPath) return "";
        return "the path has " + std::to_string(path.size()) + " bytes; a socket's path takes at most " +
               std::to_string(kLongestControlPath);
      },
      "");
}

// The options keep references to members of this object, so it must stay in place until the parse
// is over.
ControlCommands::ControlCommands(CLI::App& app, BoardReachOpener board) : board_(std::move(board)) {
  const std::string path_help =
      "the host's control socket (default: $RUNTIME_DIRECTORY/control when set, else your own host's, else "
      "/run/vindel-host/control; the command says which)";
  nodes_ = app.add_subcommand("nodes", "list the nodes of a running serve: caller, since, idle, terminal, door");
  nodes_->add_flag("--json", json_, "print JSON for scripts");
  page_ = app.add_subcommand("page", "show a line on a caller's terminal (or every caller's)");
  page_->add_option("node", node_, "the node number, or all")->required();
  page_->add_option("text", words_, "the text")->required();
  kick_ = app.add_subcommand("kick", "end the call on a node; the caller is told the reason");
  kick_->add_option("node", node_, "the node number")->required();
  kick_->add_option("reason", words_, "the reason the caller is shown");
  shutdown_ = app.add_subcommand("shutdown", "stop the host, after warning every caller each minute");
  shutdown_->add_option("--in", minutes_, "minutes until the host stops (0: now)")
      ->check(CLI::Range(0, 24 * 60))
      ->capture_default_str();
  shutdown_->add_option("message", words_, "what the callers are told");
  lock_ = app.add_subcommand("lock", "take no new calls on a node (or on all); its caller stays");
  lock_->add_option("node", node_, "the node number, or all")->required();
  lock_->add_option("text", words_, "what a caller who finds every free node locked is told");
  unlock_ = app.add_subcommand("unlock", "take new calls on a locked node (or on all) again");
  unlock_->add_option("node", node_, "the node number, or all")->required();
  time_ = app.add_subcommand("time", "give a caller minutes (+M) or take them (-M)");
  time_->add_option("node", node_, "the node number")->required();
  time_->add_option("minutes", change_, "+M or -M, M from 1 to 1440")->required();
  chat_ = app.add_subcommand("chat", "chat with the caller on a node, line by line (/quit or Ctrl-] ends it)");
  chat_->add_option("node", node_, "the node number")->required();
  for (CLI::App* command : {nodes_, page_, kick_, shutdown_, lock_, unlock_, time_, chat_}) {
    command->add_option("--control", path_, path_help)->check(control_path_check());
  }
  nodes_->add_flag("--all", all_hosts_, "every host of the board (needs --users)");
  shutdown_->add_flag("--all", all_hosts_, "every host of the board (needs --users)");
  // chat is left out: run() sends it through a control socket only, so it takes neither --users
  // nor --config.
  for (CLI::App* command : {nodes_, page_, kick_, shutdown_, lock_, unlock_, time_}) {
    command->add_option("--users", users_,
                        "the board's PostgreSQL user database (postgresql://...), for --all and NODE@HOST");
    command->add_option("--config", config_, "serve's configuration file, whose `users` is the board's database")
        ->check(CLI::ExistingFile);
  }
}

bool ControlCommands::needs_config() const {
  for (CLI::App* command : {nodes_, page_, kick_, shutdown_, lock_, unlock_, time_}) {
    // `kick 2@host-b --config FILE` gives true; `kick 2 --config FILE` gives false, since a local
    // command needs no database, and so does giving --users as well.
    if (command->parsed()) return (all_hosts_ || node_.find('@') != std::string::npos) && users_.empty() && !config_.empty();
  }
  return false;
}

std::optional<int> ControlCommands::run() const {
  CLI::App* parsed = nullptr;
  for (CLI::App* command : {nodes_, page_, kick_, shutdown_, lock_, unlock_, time_, chat_}) {
    if (command->parsed()) parsed = command;
  }
  if (parsed == nullptr) return std::nullopt;
  const std::string name = parsed->get_name();
  auto usage = [&](const std::string& why) {
    std::cerr << "vindel-host " << name << ": " << why << "\n";
    return 1;
  };
  Request request;
  request.text = joined(words_);
  // NODE@HOST: a node of another host of the board.
  std::string node = node_;
  std::string host;
  // The first @ splits the word: "2@host-b" gives node "2" and host "host-b". For chat the word
  // stays whole.
  if (size_t at = node_.find('@'); at != std::string::npos && parsed != chat_) {
    node = node_.substr(0, at);
    host = node_.substr(at + 1);
    if (host.empty()) return usage("\"" + node_ + "\" names no host after the @");
  }
  if (parsed == page_ || parsed == kick_ || parsed == lock_ || parsed == unlock_ || parsed == time_ ||
      parsed == chat_) {
    const bool all_too = parsed == page_ || parsed == lock_ || parsed == unlock_;
    request.node = parse_node_number(node);
    // 0 means that the word is no number, and in the request it stands for every node. So "all"
    // passes only for page, lock and unlock; `kick all` stops here.
    if (request.node == 0 && !(all_too && node == "all")) {
      return usage("\"" + node + "\" is no node number (1 to 64)" + (all_too ? " and not \"all\"" : ""));
    }
  }
  if (parsed == page_) request.kind = Request::Kind::kPage;
  if (parsed == kick_) request.kind = Request::Kind::kKick;
  if (parsed == lock_) request.kind = Request::Kind::kLock;
  if (parsed == unlock_) request.kind = Request::Kind::kUnlock;
  if (parsed == shutdown_) {
    request.kind = Request::Kind::kShutdown;
    request.minutes = minutes_;
  }
  if (parsed == time_) {
    request.kind = Request::Kind::kTime;
    std::optional<int> minutes = parse_minutes_change(change_);
    if (!minutes) return usage("\"" + change_ + "\" is no change of minutes (+M or -M, M from 1 to 1440)");
    request.minutes = *minutes;
  }
  // --all leaves `host` empty, which ask() takes as every host alive. This comes before a socket
  // is chosen, so --control has no effect on a board request.
  if (all_hosts_ || !host.empty()) {
    if (users_.empty()) {
      return usage("--all and NODE@HOST need the board's database: --users postgresql://... or --config FILE");
    }
    std::string error;
    // board_ may be an empty std::function, and calling that would throw; the null used instead
    // leaves `error` empty and leads to the general message.
    std::unique_ptr<BoardReach> board = board_ ? board_(users_, error) : nullptr;
    if (!board) return usage(error.empty() ? "this program cannot reach a board's other hosts" : error);
    return run_board_request(name, request, host, *board, json_);
  }
  std::string path = path_;
  if (path.empty()) {
    ClientSocket chosen = choose_client_socket(client_socket_places());
    if (!chosen.error.empty()) return usage(chosen.error);
    // Goes to standard error, so `nodes --json` keeps standard output for the JSON alone.
    std::cerr << chosen.notice << "\n";
    path = chosen.path;
  }
  if (parsed == chat_) return run_chat(request.node, path);
  return run_control_request(name, request, path, json_);
}

}  // namespace host::control
