/*
 * Declares the sysop's subcommands to CLI11 and turns the parsed one into a request for the
 * running host. CLI11 writes the values straight into the members, so the object must exist before
 * parsing and stay in place until run() reads them. Several subcommands fill the same members, and
 * run() tells by the parsed subcommand what they mean.
 */
#include "host/control/control_commands.h"

#include <iostream>

#include "host/control/control_client.h"
#include "host/control/control_socket.h"

namespace host::control {
namespace {

// Puts one blank between the words the shell split: "back", "at", "nine" give "back at nine". No
// words give an empty text.
std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) text.push_back(' ');
    text += word;
  }
  return text;
}

}  // namespace

ControlCommands::ControlCommands(CLI::App& app) {
  const std::string path_help = "the host's control socket (default: " + default_client_control_path() + ")";
  nodes_ = app.add_subcommand("nodes", "list the nodes of a running serve: caller, since, idle, terminal, door");
  nodes_->add_flag("--json", json_, "print JSON for scripts");
  page_ = app.add_subcommand("page", "show a line on a caller's terminal (or every caller's)");
  page_->add_option("node", node_, "the node number, or all")->required();
  page_->add_option("text", words_, "the text")->required();
  kick_ = app.add_subcommand("kick", "end the call on a node; the caller is told the reason");
  kick_->add_option("node", node_, "the node number")->required();
  kick_->add_option("reason", words_, "the reason the caller is shown");
  shutdown_ = app.add_subcommand("shutdown", "stop the host, after warning every caller each minute");
  // The upper bound of 1440 minutes equals kMostMinutes in control_protocol.cpp, which
  // parse_request checks again, so the two have to change together.
  shutdown_->add_option("--in", minutes_, "minutes until the host stops (0: now)")
      ->check(CLI::Range(0, 24 * 60))
      ->capture_default_str();
  shutdown_->add_option("message", words_, "what the callers are told");
  for (CLI::App* command : {nodes_, page_, kick_, shutdown_}) {
    command->add_option("--control", path_, path_help);
  }
}

std::optional<int> ControlCommands::run() const {
  CLI::App* parsed = nullptr;
  for (CLI::App* command : {nodes_, page_, kick_, shutdown_}) {
    if (command->parsed()) parsed = command;
  }
  if (parsed == nullptr) return std::nullopt;
  const std::string name = parsed->get_name();
  Request request;
  request.text = joined(words_);
  if (parsed == page_ || parsed == kick_) {
    request.kind = parsed == page_ ? Request::Kind::kPage : Request::Kind::kKick;
    request.node = parse_node_number(node_);
    // parse_node_number returns 0 for bad input, and 0 also means every caller. Without this test,
    // `page 65` would go out as a page to all.
    if (request.node == 0 && !(parsed == page_ && node_ == "all")) {
      std::cerr << "vindel-host " << name << ": \"" << node_ << "\" is no node number (1 to 64)"
                << (parsed == page_ ? " and not \"all\"" : "") << "\n";
      return 1;
    }
  } else if (parsed == shutdown_) {
    request.kind = Request::Kind::kShutdown;
    request.minutes = minutes_;
  }
  const std::string path = path_.empty() ? default_client_control_path() : path_;
  return run_control_request(name, request, path, json_);
}

}  // namespace host::control
