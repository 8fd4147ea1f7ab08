// Real door processes under one DoorHost on a libuv loop, for the
// benchmarks that measure a door's start, an idle host and resident memory.
//
//   DoorFleet fleet(64);                  // 64 nodes, a fresh data directory
//   fleet.start(node);                    // build/bin/talvo for that node
//   fleet.run_until([&] { return fleet.at_menu() == 64; });
//   ... measure ...
//   fleet.stop_all();                     // hang up every node, wait for the doors
//
// Every node's caller answers each press-ENTER prompt with an empty line, so
// a started door walks through its opening screens to the main menu and
// waits there. The doors run the talvo beside the benchmark program, on a
// data directory prepared from the build's shipped data directory.
#ifndef TALVO_BENCH_DOOR_FLEET_H_
#define TALVO_BENCH_DOOR_FLEET_H_

#include <uv.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/door_host.h"

namespace bench {

class DoorFleet : public host::DoorHostListener {
 public:
  explicit DoorFleet(int nodes);
  ~DoorFleet() override;
  DoorFleet(const DoorFleet&) = delete;
  DoorFleet& operator=(const DoorFleet&) = delete;

  // Starts the node's door; throws when it cannot be started.
  void start(uint16_t node);
  // Runs the loop until `done` holds; throws after `limit_ms`.
  void run_until(const std::function<bool()>& done, int limit_ms = 60000);
  // Runs the loop for this long, whatever happens.
  void run_for(int ms);
  // Hangs up every node whose door runs and waits until all have ended.
  void stop_all();

  // uv_hrtime() of the node's first text since its last start (0: none yet).
  uint64_t first_text_ns(uint16_t node) const { return nodes_[node].first_text_ns; }
  uint64_t started_ns(uint16_t node) const { return nodes_[node].started_ns; }
  int at_menu() const;
  int running() const { return doors_->running(); }
  // The door processes' ids (children of this process).
  std::vector<int> door_pids() const;

 private:
  struct NodeState {
    uint64_t started_ns = 0;
    uint64_t first_text_ns = 0;
    bool at_menu = false;
  };
  // DoorHostListener
  void text(uint16_t node, std::string_view bytes) override;
  void door_ended(uint16_t node, int slot, int exit_code) override;
  void log(std::string_view line) override;

  uv_loop_t loop_{};
  std::unique_ptr<host::DoorHost> doors_;
  std::vector<NodeState> nodes_;
  std::string data_dir_;
  std::string door_program_;
};

// Resident memory of a process in KiB (VmRSS of /proc/PID/status).
long resident_kib(int pid);
// User plus system CPU time of a process in seconds (/proc/PID/stat).
double cpu_seconds(int pid);
// This process's own CPU time in seconds (getrusage).
double own_cpu_seconds();

}  // namespace bench

#endif  // TALVO_BENCH_DOOR_FLEET_H_
