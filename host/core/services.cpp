// The interrupt services, one case each, as the door raises them in
// hostlink/services.cpp: service() checks the interrupting program and
// dispatches on the vector and AH. The one-call services (the presence
// check, the node queries 2 to 4, the host's name, message waiting, the
// program index and table cell, the begin, end and poll of a start, and
// services 5, 6, 8, 9, 16 and 20 to 24) are answered in the dispatch
// itself; a put or get goes to messages.cpp, a table write to
// node_services.cpp, a program start to program_starts.cpp.
//
// Also the yields: which services count as work, the quick answer to a
// yield after work, and the deferred answers given by wake() and tick().
#include <algorithm>
#include <string>

#include "host/core/host_core.h"

namespace host {

using platform::FarAddress;
using platform::Registers;
namespace ne = hostlink::node_entry;
namespace ue = hostlink::user_entry;

namespace {

// Services that only read: a yield after nothing but these waits.
bool is_check(uint8_t service) {
  switch (service) {
    case hostlink::kServiceYield:
    case hostlink::kService2:
    case hostlink::kService3:
    case hostlink::kService4:
    case hostlink::kService7:
    case hostlink::kServiceMessageWaiting:
    case hostlink::kServiceOwnProgramIndex:
    case hostlink::kServiceProgramTable:
    case hostlink::kServicePollStart:
    case hostlink::kService20:
    case hostlink::kService21:
    case hostlink::kService22:
    case hostlink::kService23:
    case hostlink::kService24:
      return true;
    default:
      return false;
  }
}

}  // namespace

HostCore::Slot& HostCore::interrupting_program(int slot) {
  if (slot < 0 || slot >= kSlotCount || !slots_[slot].used) {
    throw ProtocolError("interrupt from slot " + std::to_string(slot) + ", which runs no program");
  }
  Slot& program = slots_[slot];
  if (program.wait != Wait::kNone) {
    throw ProtocolError("slot " + std::to_string(slot) + " raised an interrupt while its last one is unanswered");
  }
  return program;
}

Outcome HostCore::service(int slot, uint8_t vector, Registers& registers) {
  Slot& program = interrupting_program(slot);
  if (vector == platform::kDosInterrupt) {
    if (registers.ah() == platform::kDosHostPresence) {
      registers.ax = platform::kHostPresentSignature;
      registers.bx = options_.presence_bx;
    } else {
      registers.ax = 0;
    }
    return Outcome::kReplied;
  }
  if (vector == platform::kTableWriteVector) {
    table_write(slot, registers);
    registers.ax = 0;
    return Outcome::kReplied;
  }
  if (vector != platform::kHostInterrupt) {
    throw ProtocolError("slot " + std::to_string(slot) + " raised interrupt " + std::to_string(vector) +
                        ", which the host does not serve");
  }
  const uint16_t node = program.node;
  if (!is_check(registers.ah())) program.worked_since_yield = true;
  try {
    switch (registers.ah()) {
      case hostlink::kServiceYield:
        if (quick_yield(program)) return Outcome::kReplied;
        program.wait = Wait::kYield;
        program.pending = registers;
        return Outcome::kDeferred;
      case hostlink::kService2:  // DX = node: 1 while a caller is on it
        registers.ax = registers.dx < options_.node_count && nodes_[registers.dx].configured ? 1 : 0;
        return Outcome::kReplied;
      case hostlink::kService3:  // DX = node: its caller's screen width
        registers.ax = registers.dx < options_.node_count
                           ? memory_.read16(user_entry_address(registers.dx).plus(ue::kScreenWidth))
                           : 0;
        return Outcome::kReplied;
      case hostlink::kService4:  // DX = node: its ansi flag
        registers.ax = registers.dx < options_.node_count
                           ? memory_.read16(node_entry_address(registers.dx).plus(ne::kAnsi))
                           : 0;
        return Outcome::kReplied;
      case hostlink::kService6:  // the caller's next line is secret
        events_.secret_line(node);
        return Outcome::kReplied;
      case hostlink::kService8:  // BX = the length of the answer the door's next line read takes
        events_.answer_length(node, registers.bx);
        return Outcome::kReplied;
      case hostlink::kService5:  // a display mark of the door (5: title screen shown); nothing to do
      case hostlink::kService9:
      case hostlink::kService16:
        return Outcome::kReplied;
      case hostlink::kService7: {  // ES:BX = buffer of CX bytes: the host's name
        uint16_t room = registers.cx;
        registers.ax = 0;
        if (room > 0) {
          std::string name = options_.host_name.substr(0, room - 1u);
          check_own(slot, FarAddress{registers.bx, registers.es}, name.size() + 1, "the host's name");
          memory_.write_text(FarAddress{registers.bx, registers.es}.linear(), name);
          registers.ax = static_cast<uint16_t>(name.size());
        }
        return Outcome::kReplied;
      }
      case hostlink::kServiceMessageWaiting: {
        Channel* queue = queue_for(slot, registers.dx);
        if (queue == nullptr) {
          throw ProtocolError(who(slot) + " asked for the messages on channel " + std::to_string(registers.dx) +
                              ", which is not its own");
        }
        registers.ax = static_cast<uint16_t>(std::min<size_t>(queue->size(), 0x7FFF));
        return Outcome::kReplied;
      }
      case hostlink::kServicePutMessage:
        return put_message(slot, registers);
      case hostlink::kServiceGetMessage:
        return get_message(slot, registers);
      case hostlink::kServiceBeginStart:
      case hostlink::kServiceEndStart:
        program.started_child = -1;
        registers.ax = 0;
        return Outcome::kReplied;
      case hostlink::kServiceStartProgram:
        registers.ax = start_program(slot, registers) ? 1 : 0;
        return Outcome::kReplied;
      case hostlink::kServicePollStart:  // the child's slot; -1: no start was accepted
        registers.ax = program.started_child > 0 ? static_cast<uint16_t>(program.started_child) : 0xFFFF;
        return Outcome::kReplied;
      case hostlink::kServiceOwnProgramIndex:
        registers.ax = static_cast<uint16_t>(slot);
        return Outcome::kReplied;
      case hostlink::kServiceProgramTable:
        check_own(slot, FarAddress{registers.bx, registers.es}, 4, "the program-table cell");
        memory_.write_far(FarAddress{registers.bx, registers.es}, FarAddress{0, kProgramTableSegment});
        return Outcome::kReplied;
      case hostlink::kService20:
      case hostlink::kService21:
      case hostlink::kService22:
      case hostlink::kService23:
        registers.ax = 0;
        return Outcome::kReplied;
      case hostlink::kService24:
        registers.ax = registers.bx;
        return Outcome::kReplied;
      default:
        throw ProtocolError("slot " + std::to_string(slot) + " (node " + std::to_string(node) +
                            ") asked for service " + std::to_string(registers.ah()) + ", which does not exist");
    }
  } catch (const platform::MemoryError& error) {
    throw ProtocolError("slot " + std::to_string(slot) + ", service " + std::to_string(registers.ah()) + ": " +
                        error.what());
  }
}

// --- Yields ------------------------------------------------------------

bool HostCore::quick_yield(Slot& program) {
  const bool quick = program.worked_since_yield && program.quick_yields < kQuickYieldsBetweenWaits;
  program.worked_since_yield = false;
  if (quick) ++program.quick_yields;
  return quick;
}

void HostCore::answer(int slot, const Registers& registers) {
  slots_[slot].wait = Wait::kNone;
  slots_[slot].quick_yields = 0;
  Registers copy = registers;
  events_.reply(slot, copy);
}

void HostCore::tick() {
  for (int s = 0; s < kSlotCount; ++s) wake(s);
}

bool HostCore::has_pending_yields() const {
  return std::any_of(slots_.begin(), slots_.end(),
                     [](const Slot& s) { return s.used && s.wait == Wait::kYield; });
}

void HostCore::wake(int slot) {
  if (slots_[slot].used && slots_[slot].wait == Wait::kYield) answer(slot, slots_[slot].pending);
}

}  // namespace host
