// Real door processes under one host::DoorHost on a libuv loop: the host's
// own management of door children, driven by a test or a benchmark playing
// every node's caller.
//
//   DoorFleet fleet({.nodes = 4});          // a fresh data directory
//   fleet.start(0);                          // build/bin/talvo DATADIR/
//   fleet.run_until([&] { return fleet.at_menu(0); });
//   fleet.type(0, "E");
//   fleet.run_until([&] { return fleet.exit_code(0).has_value(); });
//   fleet.texts(0);                          // every text node 0 received
//
// With `walk_to_menu` every press-ENTER prompt is answered with an empty
// line, so a started door goes through its opening screens to the main menu
// and waits there. Lines typed while a node's input channel is full wait,
// in order, and go on when the door takes input; a hang-up waits behind
// them. The fleet's data directory (unless one is given) is made from the
// build's shipped data directory with its own talvo.cfg and removed at the
// end. Programs are looked up beside the running program (build/bin).
#ifndef TALVO_TESTS_SUPPORT_DOOR_FLEET_H_
#define TALVO_TESTS_SUPPORT_DOOR_FLEET_H_

#include <uv.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/doors/door_host.h"

namespace testing_support {

struct FleetOptions {
  int nodes = 1;
  // The data directory prefix (with its trailing '/'); empty: a fresh one.
  std::string data_dir = {};
  bool walk_to_menu = true;
  std::string password = "bench";
};

class DoorFleet : public host::DoorHostListener {
 public:
  explicit DoorFleet(FleetOptions options);
  ~DoorFleet() override;
  DoorFleet(const DoorFleet&) = delete;
  DoorFleet& operator=(const DoorFleet&) = delete;

  // Called with every text a door sends, after the fleet has taken it in
  // (a caller script answers prompts from here with type()).
  std::function<void(uint16_t node, std::string_view text)> on_text;

  host::DoorHost& doors() { return *doors_; }
  const std::string& data_dir() const { return data_dir_; }
  // The path of a program beside the running one.
  static std::string program(const std::string& name);

  // Starts talvo on the data directory (or `argv`) for the node, clearing
  // what the node's last door left. Returns the slot; throws when the door
  // cannot be started.
  int start(uint16_t node, std::vector<std::string> argv = {});
  void type(uint16_t node, std::string line);
  // The caller hangs up after every line typed so far.
  void hang_up(uint16_t node);

  // Runs the loop until `done` holds; throws after `limit_ms`.
  void run_until(const std::function<bool()>& done, int limit_ms = 60000);
  // Runs the loop for this long, whatever happens.
  void run_for(int ms);
  // Hangs up every node whose door runs and waits until all have ended.
  void stop_all();

  const std::vector<std::string>& texts(uint16_t node) const { return nodes_[node].texts; }
  std::string transcript(uint16_t node) const;
  // uv_hrtime() of the node's start and of its first text (0: none yet).
  uint64_t started_ns(uint16_t node) const { return nodes_[node].started_ns; }
  uint64_t first_text_ns(uint16_t node) const { return nodes_[node].first_text_ns; }
  // The door's last text was the main menu prompt (and it still runs).
  bool at_menu(uint16_t node) const { return nodes_[node].at_menu; }
  int count_at_menu() const;
  // The exit status of the node's door once it has ended.
  std::optional<int> exit_code(uint16_t node) const { return nodes_[node].exit_code; }
  const std::vector<std::string>& logs() const { return logs_; }
  // The process id of the node's running door, or -1.
  int door_pid(uint16_t node) const;
  // Every running door process (children of this process).
  std::vector<int> door_pids() const;

 private:
  struct NodeState {
    uint64_t started_ns = 0;
    uint64_t first_text_ns = 0;
    bool at_menu = false;
    std::optional<int> exit_code = {};
    std::vector<std::string> texts = {};
    std::deque<std::string> backlog = {};
    bool hang_up = false;
    bool flushing = false;
  };
  void flush(uint16_t node);
  // DoorHostListener
  void text(uint16_t node, std::string_view bytes) override;
  void door_ended(uint16_t node, int slot, int exit_code) override;
  void input_taken(uint16_t node) override { flush(node); }
  void log(std::string_view line) override { logs_.emplace_back(line); }

  FleetOptions options_;
  uv_loop_t loop_{};
  std::unique_ptr<host::DoorHost> doors_;
  std::vector<NodeState> nodes_;
  std::vector<std::string> logs_;
  std::string data_dir_;
  bool own_data_dir_ = false;
};

// Resident memory of a process in KiB (VmRSS of /proc/PID/status).
long resident_kib(int pid);
// User plus system CPU time of a process in seconds (/proc/PID/stat).
double cpu_seconds(int pid);
// This process's own CPU time in seconds (getrusage).
double own_cpu_seconds();

}  // namespace testing_support

#endif  // TALVO_TESTS_SUPPORT_DOOR_FLEET_H_
