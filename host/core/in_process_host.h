// A host core that doors reach in the same process: the door runs on a thread
// of its own with a platform::Machine over port(slot), and the test or
// benchmark drives the caller's side from another thread.
//
//   InProcessHost host({.node_count = 2});
//   host.configure_node(0, {.name = "Ann Example"});
//   int slot = host.open_program(0, "talvo");
//   platform::Machine machine(host.memory(), clock, &host.port(slot),
//                             host.data_segment(slot), console);
//   std::thread door([&] { door_main(argc, argv, machine); });
//   host.deliver_line(0, "E");
//   door.join();
//   host.texts(0);   // every text message sent to node 0, in order
//
// Every call is thread-safe. An interrupt whose answer the core defers waits
// on a condition variable; yields are answered by a tick of `tick_ms`.
// Lines that do not fit the input channel wait in a backlog of the host's, in
// order, as a front end keeps them; so does a stop message queued behind them.
//
// Program starts of doors run `program_runner` (when given) on a thread of
// its own with the child's slot and the words of its command line; when it
// returns, the child's program ends (close_program). With no runner every
// start is refused.
#ifndef TALVO_HOST_CORE_IN_PROCESS_HOST_H_
#define TALVO_HOST_CORE_IN_PROCESS_HOST_H_

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/core/host_core.h"
#include "platform/host_port.h"

namespace host {

// Runs the door program of a child start: `slot` is the child's, `words`
// its command line (the program's name first).
using ProgramRunner = std::function<void(int slot, const std::vector<std::string>& words)>;

struct InProcessOptions {
  CoreOptions core;
  int tick_ms = 2;
  ProgramRunner program_runner = nullptr;
};

class InProcessHost {
 public:
  explicit InProcessHost(InProcessOptions options = {});
  ~InProcessHost();
  InProcessHost(const InProcessHost&) = delete;
  InProcessHost& operator=(const InProcessHost&) = delete;

  platform::Memory& memory() { return memory_; }
  platform::HostPort& port(int slot);
  uint16_t data_segment(int slot) const { return data_segment_of(slot); }

  void configure_node(uint16_t node, const NodeSettings& settings);
  int open_program(uint16_t node, std::string_view name, bool queue_start = true);
  void close_program(int slot);
  // Queues the line behind the node's backlog.
  void deliver_line(uint16_t node, std::string line);
  // Queues the stop message behind every line delivered before it.
  void stop_node(uint16_t node);

  // Every text message sent to the node so far, in order.
  std::vector<std::string> texts(uint16_t node);
  std::vector<std::string> status_texts(uint16_t node);
  std::vector<std::string> log_lines();
  // How often the node's door asked for a secret line.
  int secret_lines(uint16_t node);
  // Waits until the node has received at least `count` texts.
  void wait_for_texts(uint16_t node, size_t count);

  // Runs `action` on the core under the host's lock.
  void with_core(const std::function<void(HostCore&)>& action);

 private:
  class Port;
  class Events;
  struct Backlog {
    std::deque<std::string> lines;
    bool stop_after = false;
    bool flushing = false;
  };
  // Moves what the input channel has room for out of the node's backlog.
  void flush_backlog(uint16_t node);
  void interrupt(int slot, uint8_t vector, platform::Registers& registers);

  InProcessOptions options_;
  platform::Memory memory_;
  std::unique_ptr<Events> events_;
  std::unique_ptr<HostCore> core_;
  std::vector<std::unique_ptr<Port>> ports_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::array<std::optional<platform::Registers>, HostCore::kSlotCount> replies_{};
  std::array<bool, HostCore::kSlotCount> link_lost_{};
  std::array<Backlog, kMaxNodes> backlogs_{};
  std::array<std::vector<std::string>, kMaxNodes> texts_{};
  std::array<std::vector<std::string>, kMaxNodes> status_{};
  std::array<int, kMaxNodes> secret_lines_{};
  std::vector<std::string> log_;
  std::vector<std::thread> children_;
};

}  // namespace host

#endif  // TALVO_HOST_CORE_IN_PROCESS_HOST_H_
