// The host's message service: channels, the node, user and program tables in
// emulated memory, 64 program slots, and one handler per interrupt service.
//
// The core does no I/O and has no clock of its own. A front end (the local
// console, telnet, the drop-file mode, the in-process test host) owns a core
// and drives it:
//
//   HostCore core(memory, events, {.node_count = 4});
//   core.configure_node(0, {.name = "Ann", .ansi = true});
//   int slot = core.open_program(0, "talvo");    // queues its start message
//   ... start the door with data segment core.data_segment(slot) ...
//   // for every interrupt frame of that door:
//   if (core.service(slot, vector, registers) == Outcome::kReplied) answer now;
//   // a deferred answer arrives later through HostEvents::reply().
//   core.deliver_line(0, "P");                    // the caller typed a line
//   core.stop_node(0);                            // hang-up
//   core.close_program(slot);                     // the door process ended
//
// Channels. 0 is the host itself (messages put there are handled at once),
// 1 carries start messages: each slot has a start queue of its own, so a door
// can only ever take its own node's start message. Slot s owns input channel
// 2 + 2s and request channel 3 + 2s; a node's door reads the input channel of
// the node's first program, which every child program inherits with the
// start message. A put on a full channel answers busy (-1).
//
// Waits never spin: a receive on an empty channel is answered when a message
// arrives; a yield is answered at the next event for that program (a message
// for it, a wake()) or at the front end's next tick().
//
// A door that sends something the core cannot accept (a far address outside
// the space, a get on a channel that does not exist) makes service() throw
// ProtocolError; the front end then ends that door's link, and the host and
// the other nodes go on.
#ifndef TALVO_HOST_CORE_HOST_CORE_H_
#define TALVO_HOST_CORE_HOST_CORE_H_

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/channel.h"
#include "host/core/memory_map.h"
#include "hostlink/layout.h"
#include "platform/memory.h"
#include "platform/registers.h"

namespace host {

class ProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the core tells its front end.
class HostEvents {
 public:
  virtual ~HostEvents() = default;
  // Bytes of a text message for the node's terminal.
  virtual void text(uint16_t node, std::string_view bytes) = 0;
  // The deferred answer to the slot's last interrupt.
  virtual void reply(int slot, const platform::Registers& registers) = 0;
  // The node's door took a message off its input channel (room for more).
  virtual void input_taken(uint16_t /*node*/) {}
  // A status text of the node's door.
  virtual void status(uint16_t /*node*/, std::string_view /*text*/) {}
  // A line for the host's log.
  virtual void log(std::string_view /*line*/) {}
};

struct NodeSettings {
  std::string name;
  bool ansi = false;
  uint16_t screen_width = 80;
  bool sysop = false;
};

struct CoreOptions {
  int node_count = 1;
  size_t channel_capacity = 64;
  // BX of the presence check; a present host answers nonzero.
  uint16_t presence_bx = 0x0100;
  std::string host_name = "Vindel BBS";
};

enum class Outcome { kReplied, kDeferred };

class HostCore {
 public:
  static constexpr int kSlotCount = hostlink::kProgramSlots;
  static constexpr uint16_t kChannelCount = 2 + 2 * kSlotCount;

  HostCore(platform::Memory& memory, HostEvents& events, CoreOptions options);
  HostCore(const HostCore&) = delete;
  HostCore& operator=(const HostCore&) = delete;

  int node_count() const { return options_.node_count; }
  platform::Memory& memory() { return memory_; }

  // --- Nodes -----------------------------------------------------------
  // Puts a caller on the node: user entry (name cut to 31 characters, screen
  // width, sysop flag), node entry (in use, ansi flag).
  void configure_node(uint16_t node, const NodeSettings& settings);
  void set_screen_width(uint16_t node, uint16_t columns);
  void set_ansi(uint16_t node, bool ansi);
  // Clears the node's entries: nobody is on it.
  void clear_node(uint16_t node);
  bool node_busy(uint16_t node) const;

  // --- Programs --------------------------------------------------------
  // Takes a free slot for the node's first program, marks its program-table
  // entry used with the name, and queues the start message on its start
  // queue. Returns the slot, or -1 when all slots are taken or the node
  // already runs a program. With `queue_start` false no start message is
  // queued (a door started so waits in vain).
  int open_program(uint16_t node, std::string_view name, bool queue_start = true);
  // The start message (type 7) of the slot's program.
  MessageBytes start_message(int slot) const;
  // Queues a message on the slot's start queue (channel 1 as that slot's
  // program sees it).
  void queue_start_channel(int slot, MessageBytes message);
  // The program of the slot has ended: frees its entry, drops what was queued
  // for it, forgets its pending answer.
  void close_program(int slot);
  bool slot_used(int slot) const { return slots_[slot].used; }
  uint16_t slot_node(int slot) const { return slots_[slot].node; }
  uint16_t data_segment(int slot) const { return data_segment_of(slot); }
  // The slots running on the node, first program first.
  std::vector<int> node_programs(uint16_t node) const;

  // --- Caller input ----------------------------------------------------
  // Queues the caller's line as an input message (type 1) for the node's
  // door. False when the node runs no door or its input channel is full;
  // the front end keeps the line and tries again after input_taken().
  bool deliver_line(uint16_t node, std::string_view line);
  // Sends the node's programs the stop message (type 8): queued after every
  // line already delivered, never refused.
  void stop_node(uint16_t node);

  // --- Interrupts ------------------------------------------------------
  // Handles one interrupt of the slot's program. kReplied: `registers` hold
  // the answer. kDeferred: the answer comes later through HostEvents::reply.
  Outcome service(int slot, uint8_t vector, platform::Registers& registers);
  // Answers every pending yield. Front ends call it on a short timer while
  // has_pending_yields().
  void tick();
  bool has_pending_yields() const;
  // An event for the slot's program: answers its pending yield.
  void wake(int slot);

 private:
  enum class Wait { kNone, kYield, kReceive };
  struct Slot {
    bool used = false;
    uint16_t node = 0;
    bool attached = false;  // took its start message
    Channel start_queue;
    Wait wait = Wait::kNone;
    platform::Registers pending;  // the deferred request
    explicit Slot(size_t capacity) : start_queue(capacity) {}
  };
  struct Node {
    bool configured = false;
    int first_slot = -1;  // -1: runs no program
    bool stopping = false;
  };

  static uint16_t input_channel_of(int slot) { return static_cast<uint16_t>(2 + 2 * slot); }
  static uint16_t request_channel_of(int slot) { return static_cast<uint16_t>(3 + 2 * slot); }
  void check_node(uint16_t node, const char* what) const;
  Channel* queue_for(int slot, uint16_t channel);
  // The node whose door reads `channel`, or -1.
  int node_reading(uint16_t channel) const;
  MessageBytes read_message(const platform::Registers& registers, uint16_t length) const;
  void after_put(int reader_slot, uint16_t channel);
  bool try_complete_receive(int slot);
  void answer(int slot, const platform::Registers& registers);
  void send_stop(uint16_t node);

  Outcome put_message(int slot, platform::Registers& registers);
  Outcome get_message(int slot, platform::Registers& registers);
  // Messages put on channel 0: text for a terminal, and the further messages
  // of host_messages.cpp.
  void host_message(int slot, const MessageBytes& message);

  platform::Memory& memory_;
  HostEvents& events_;
  CoreOptions options_;
  std::vector<Channel> channels_;
  std::vector<Slot> slots_;
  std::array<Node, kMaxNodes> nodes_{};
};

}  // namespace host

#endif  // TALVO_HOST_CORE_HOST_CORE_H_
