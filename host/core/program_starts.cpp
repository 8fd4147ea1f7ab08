// Program starts of doors (services 13, 14, 15 and 19): a child program on
// the parent's node, started by the front end, with the start message that
// the parent queued on its channel 1. What each service answers is written
// in host_core.h.
#include <algorithm>
#include <string>

#include "host/core/host_core.h"
#include "host/core/program_command.h"

namespace host {

namespace {
// The longest command line: the door's command-line area holds 128 bytes.
constexpr size_t kLongestCommandLine = 127;
}  // namespace

int HostCore::child_slot(uint16_t node, std::string& why) const {
  if (node_programs(node).size() >= kMostProgramsPerNode) {
    why = "node " + std::to_string(node) + " runs " + std::to_string(kMostProgramsPerNode) + " programs already";
    return -1;
  }
  int free_slots = 0;
  int child = -1;
  for (int s = 0; s < kSlotCount; ++s) {
    if (!slot_free(s)) continue;
    ++free_slots;
    if (child < 0 && s > 0) child = s;
  }
  int nodes_without_program = 0;
  for (int n = 0; n < options_.node_count; ++n) nodes_without_program += nodes_[n].first_slot < 0;
  if (child < 0 || free_slots - 1 < nodes_without_program) {
    why = "no free program slot (one is kept for each node without a door)";
    return -1;
  }
  return child;
}

bool HostCore::start_program(int slot, const platform::Registers& registers) {
  Slot& parent = slots_[slot];
  parent.started_child = -1;
  const std::string line =
      read_own_text(slot, platform::FarAddress{registers.bx, registers.es}, kLongestCommandLine + 1, "a command line");
  if (line.size() > kLongestCommandLine) {
    note(slot, "program start refused: the command line is longer than 127 characters");
    return false;
  }
  std::string error;
  std::optional<std::vector<std::string>> words = split_program_command(line, error);
  if (!words) {
    note(slot, "program start refused: " + error);
    return false;
  }
  const int child = child_slot(parent.node, error);
  if (child < 0) {
    note(slot, "program start of \"" + words->front() + "\" refused: " + error);
    return false;
  }
  open_slot(child, parent.node, words->front());
  if (!events_.start_program(child, parent.node, *words, error)) {
    close_program(child);
    note(slot, "program start of \"" + words->front() + "\" failed: " + error);
    return false;
  }
  // The child takes the start message that the parent put on its channel 1;
  // a parent that put none hands on the node's own.
  Slot& started = slots_[child];
  if (parent.start_queue.empty()) {
    started.start_queue.force_put(start_message(child));
  } else {
    while (!parent.start_queue.empty()) started.start_queue.force_put(parent.start_queue.take());
  }
  after_put(child, hostlink::kStartChannel);
  parent.started_child = child;
  note(slot, "started \"" + line + "\" as program " + std::to_string(child) + " (value " +
                 std::to_string(registers.cx) + ")");
  return true;
}

}  // namespace host
