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

int HostCore::child_slot() const {
  for (int s = 1; s < kSlotCount; ++s) {
    bool channels_in_use = std::any_of(nodes_.begin(), nodes_.end(), [s](const Node& n) { return n.first_slot == s; });
    if (!slots_[s].used && !channels_in_use) return s;
  }
  return -1;
}

bool HostCore::start_program(int slot, const platform::Registers& registers) {
  Slot& parent = slots_[slot];
  parent.started_child = -1;
  const std::string line =
      memory_.read_text(platform::FarAddress{registers.bx, registers.es}, kLongestCommandLine + 1);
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
  const int child = child_slot();
  if (child < 0) {
    note(slot, "program start of \"" + words->front() + "\" refused: no free program slot");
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
