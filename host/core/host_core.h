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
// The core is split by service family as the door's side (hostlink/) is,
// so that the host's answer to a service stands under the name of the
// door's call:
//   host_core.cpp          construction, nodes, program slots, the caller's
//                          input and the stop message, channel lookups and
//                          the checks that the other files share
//   services.cpp           service(): the interrupt dispatch and the one-call
//                          services; yields, wake() and tick()
//   messages.cpp           puts and gets, receive completion, posted texts,
//                          and what is put on channel 0
//   terminal_services.cpp  texts for other nodes, long texts, input requests
//                          (keys, values, text queries)
//   node_services.cpp      table writes, control and node messages, record
//                          requests
//   program_starts.cpp     a door's start of a child program
//   host_events.h          HostEvents: what the core tells its front end
//   core_options.h         CoreOptions and NodeSettings
//   message_fields.h       a message's text and far addresses, as read there
//
// Channels. 0 is the host itself (messages put there are handled at once),
// 1 carries start messages: each slot has a start queue of its own, so a door
// can only ever take its own node's start message. Slot s owns input channel
// 2 + 2s and request channel 3 + 2s; a node's door reads the input channel of
// the node's first program, which every child program inherits with the
// start message. A put on a full channel answers busy (-1).
//
// Waits never spin: a receive on an empty channel is answered when a message
// arrives. A yield that follows real work of the program (any service but a
// yield and the read-only checks: message waiting, node queries, the start
// poll, the table addresses) is answered at once, since the program may
// already have what it yields for, up to kQuickYieldsBetweenWaits times
// before the program next waits; any other yield is answered at the next
// event for that program (a message for it, a wake()) or at the front end's
// next tick(). A loop of checks and yields therefore runs once per event or
// tick, and so does a loop that keeps doing work between its yields once
// its quick answers are spent.
//
// Messages on channel 0, the host itself (messages.cpp; long texts in
// terminal_services.cpp, record requests, control and node messages in
// node_services.cpp), and what the host makes of them; every one but a
// text is logged:
//   1   text for the terminal of the node in the node word.
//   18  status text of the sender's node: kept (status_text()) and passed
//       to HostEvents::status for the sysop.
//   33  long text: the host reads the NUL-terminated text from the door's
//       memory, sends it to the terminal of every listed node (numbers that
//       name no node are skipped), then sets the door's completion word to 1.
//   28  record request. Operation 5 reads a user record of the callers now on
//       the nodes: mode 5 finds the record whose name equals the key's name
//       regardless of case, mode 0 the one whose name is exactly the key's.
//       Found: up to the size word's count of its 620 bytes are copied into
//       the record buffer and the result is 1; else 0. Other operations and
//       modes give FFFFh. Then the completion word is set to 1.
//   Control messages, the value in the node word:
//   5   set the caller's minutes left (7FFFh: no limit), which value
//       requests then answer;
//   7   set the node's ANSI flag (nonzero: on);
//   8   set the caller's screen width in columns (0 leaves it);
//   13  the door pages the sysop, with a reason code;
//   14  a door event for the sysop's log (the value is the door's own);
//   19  the caller is in a chat: the host notes the node as busy;
//   20  the chat is over: the note is cleared;
//   22  the door asks the host to end the call when the door ends (noted;
//       the front end decides).
//   Node messages (18 bytes):
//   29  a signal from the door to node `first` with the value `second`;
//   30  node request: copies up to `second` bytes (at most 100) of the
//       NodeEntry of node `first` to the given far address, then sets the
//       completion word to 1 (nothing is copied for a node that does not
//       exist);
//   31, 32  a value of the door's node for the sysop's log;
//   35, 36  set and clear the node's "in a door, no pages" flag
//       (node_flag()).
//
// Input requests on a node's request channel (terminal_services.cpp) are
// answered at once on the paired input channel, ahead of the lines queued
// there (behind a stop message, so that it is never overtaken); only the
// node's own programs may ask:
//   12 key poll   -> type 6, node word 4000h + the next key the caller
//                    typed, or 0 for none: keys are taken from the oldest
//                    queued line, one at a time, and a line's end gives the
//                    Enter key (0Dh); the rest of the line stays queued.
//   9  value      -> type 5, node word the caller's minutes left (7FFFh:
//                    no limit).
//   15 text query -> type 9, the oldest queued line (taken off the
//                    channel), or the empty text when none is queued.
//   25 brief text -> type 11, as 15.
//
// Service 6: the caller's next line is secret (a password): the front end
// echoes it masked and logs nothing of it (HostEvents::secret_line).
// Service 8: BX is the length of the caller's next answer; 1 is one key,
// which a front end may take without waiting for Enter
// (HostEvents::answer_length). A hint only: the door reads a line as ever.
//
// Program starts (program_starts.cpp): service 13 begins a start, 15 takes
// the command line (ES:BX, at most 127 characters): its first word names
// the program, its further blank-separated words are the arguments. The
// name must be a plain file name (one with "/" or a leading "." is
// refused); the front end looks it up in its doors directory only and runs
// it with no shell.
// CX of service 15, the door's value for the host, is logged and has no
// further meaning.
// The child gets a slot of its own on the same node (never slot 0, as 0
// means "pending" to service 19), the program-table entry (status = node,
// name), and the start message that the parent queued on its channel 1.
// 15 answers 1 when the front end started the child, 0 when not; 19 then
// answers the child's slot, -1 when no start was accepted. 14 ends the
// start. The front end calls close_program() when the child ends, which
// frees its entry and wakes the parent.
//
// What a door may reach. Doors are the sysop's programs, but one may be
// faulty or hostile; the core keeps every node's program to its own node:
//   - Memory (built by the front end that runs door processes, see
//     host/doors/shared_memory.h and platform/process_machine.h): the host keeps
//     one contiguous space; the tables (memory_map.h) are one sealed memfd
//     that every door maps read-only, and each program slot's data segment
//     is a sealed memfd of its own, made anew for every program that starts
//     and mapped by that program alone. Elsewhere a door's space is zeros of
//     its own. So a door reads the names, node entries and program table
//     that the host-link services need, and never another program's input,
//     messages or data segment; no door can change any memory's size.
//   - Far addresses: every far address that a program hands the host (a
//     message to put, a receive buffer, the program-table cell, the host's
//     name, long texts, record requests and their buffers, node requests,
//     command lines, completion words) must lie wholly in the program's own
//     data segment. The host never reads or writes another program's data
//     segment, or its own tables, on a door's behalf.
//   - Table writes (vector platform::kTableWriteVector, from a door that maps
//     the tables read-only; node_services.cpp): only the name field of the
//     program's own program-table entry and the activity text of its node's
//     entry.
//   - Gets and service 10: only channel 1 (the program's own start queue)
//     and its node's input channel.
//   - Puts: channel 0 and channel 1 (its own start queue) as above, its
//     node's request and input channels. A text message (type 1) put on
//     another node's input channel is shown on that node's terminal, as a
//     text to that caller (service 11 to a channel, the way the host link
//     sends text to another node); it never reaches that node's door as a
//     typed line. A text on any other channel is dropped; any other
//     message on a channel that is not the program's own ends its link.
//   - Replies: at most kMostUnreadReplies replies to input requests wait
//     unread on a node's input channel; a request past that ends the link.
//   - Programs: at most kMostProgramsPerNode programs run on a node (its door
//     and three children), and a child is started only while a free slot
//     stays for every node that runs no program, so that no door keeps
//     another node from starting its own.
// Anything else (also a far address outside the space, a get on a channel
// that does not exist) makes service() throw ProtocolError; the front end
// then ends that door's link and logs why, and the host and the other nodes
// go on.
//
// A node's programs end together: when the node's door (its first program)
// ends while children of it still run, the core sends the node's programs
// the stop message, and the front end kills those that do not end within
// its grace; the node takes a new door once all have ended.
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
#include "host/core/core_options.h"
#include "host/core/host_events.h"
#include "host/core/memory_map.h"
#include "hostlink/layout.h"
#include "platform/memory.h"
#include "platform/registers.h"

namespace host {

class ProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Outcome { kReplied, kDeferred };

class HostCore {
 public:
  static constexpr int kSlotCount = hostlink::kProgramSlots;
  static constexpr uint16_t kChannelCount = 2 + 2 * kSlotCount;
  static constexpr size_t kMostProgramsPerNode = 4;
  static constexpr size_t kMostUnreadReplies = 16;
  static constexpr int kQuickYieldsBetweenWaits = 4;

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

  // --- What doors told the host ------------------------------------------
  // The node's last status text.
  const std::string& status_text(uint16_t node) const { return nodes_.at(node).status; }
  // The caller's minutes left (kUnlimitedTime: no limit).
  uint16_t minutes_left(uint16_t node) const { return nodes_.at(node).minutes_left; }
  void set_minutes_left(uint16_t node, uint16_t minutes);
  // The node's "in a door, no pages" flag (node messages 35 and 36).
  bool node_flag(uint16_t node) const { return nodes_.at(node).flag; }

  // --- Caller input ----------------------------------------------------
  // Queues the caller's line as an input message (type 1) for the node's
  // door. False when the node runs no door or its input channel is full;
  // the front end keeps the line and tries again after input_taken().
  bool deliver_line(uint16_t node, std::string_view line);
  // Sends the node's programs the stop message (type 8): queued after every
  // line already delivered, never refused.
  void stop_node(uint16_t node);
  // Queues a message of the host's own on a channel from 2 up, as a door's
  // put would. False when the channel does not exist or is full.
  bool queue_message(uint16_t channel, MessageBytes message);

  // --- Interrupts ------------------------------------------------------
  // Handles one interrupt of the slot's program. kReplied: `registers` hold
  // the answer. kDeferred: the answer comes later through HostEvents::reply.
  Outcome service(int slot, uint8_t vector, platform::Registers& registers);
  // A text put on channel 0 that the door posted (platform/link_protocol.h):
  // handled as that put's interrupt, with the message's bytes from the frame
  // and no answer. Throws ProtocolError for anything but such a put.
  void posted_text(int slot, uint8_t vector, const platform::Registers& registers, MessageBytes message);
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
    bool worked_since_yield = true;  // a service other than a check since the last yield
    int quick_yields = 0;            // yields answered at once since the program last waited
    int started_child = -1;       // the answer of service 19; -1: none
    explicit Slot(size_t capacity) : start_queue(capacity) {}
  };
  struct Node {
    bool configured = false;
    int first_slot = -1;  // -1: runs no program
    bool stopping = false;
    std::string status;
    uint16_t minutes_left = hostlink::kUnlimitedTime;
    bool flag = false;
    bool in_chat = false;
    bool end_call_after_door = false;
    // Forgets what the last caller's doors told the host.
    void new_caller() {
      status.clear();
      minutes_left = hostlink::kUnlimitedTime;
      flag = in_chat = end_call_after_door = false;
    }
  };

  // host_core.cpp: the slot's channels, checks, the log, lookups.
  static uint16_t input_channel_of(int slot) { return static_cast<uint16_t>(2 + 2 * slot); }
  static uint16_t request_channel_of(int slot) { return static_cast<uint16_t>(3 + 2 * slot); }
  void check_node(uint16_t node, const char* what) const;
  // "slot S (node N)", for errors and the log.
  std::string who(int slot) const;
  // Throws ProtocolError unless [address, address + length) lies in the
  // slot's own data segment; `what` names the thing for the error.
  void check_own(int slot, platform::FarAddress address, size_t length, const char* what) const;
  // The NUL-terminated text at `address` in the slot's own data segment,
  // at most `max_length` bytes and never past the segment's end.
  std::string read_own_text(int slot, platform::FarAddress address, size_t max_length, const char* what) const;
  // Logs `what` as said by the slot's program.
  void note(int slot, const std::string& what);
  // The queue that the slot's program may take messages from on `channel`
  // (its start queue, its node's input channel), or nullptr.
  Channel* queue_for(int slot, uint16_t channel);
  // The node's input and request channels, or 0 when it runs no program.
  uint16_t node_input_channel(uint16_t node) const;
  uint16_t node_request_channel(uint16_t node) const;
  // The node whose door reads the input channel, or -1.
  int node_of_input_channel(uint16_t channel) const;
  // The node whose door reads `channel`, or -1.
  int node_reading(uint16_t channel) const;
  bool slot_free(int slot) const;
  void open_slot(int slot, uint16_t node, std::string_view name);
  void send_stop(uint16_t node);

  // services.cpp: the program that interrupts, yields and their answers.
  // The slot's program, which may raise an interrupt now; throws
  // ProtocolError when the slot runs none or its last one is unanswered.
  Slot& interrupting_program(int slot);
  void answer(int slot, const platform::Registers& registers);
  // The yield of the slot's program: true when it is answered at once.
  bool quick_yield(Slot& program);

  // messages.cpp: puts, gets and channel 0.
  Outcome put_message(int slot, platform::Registers& registers);
  Outcome get_message(int slot, platform::Registers& registers);
  MessageBytes read_message(const platform::Registers& registers, uint16_t length) const;
  void after_put(int reader_slot, uint16_t channel);
  bool try_complete_receive(int slot);
  // Answers a deferred receive that a message has now completed.
  void answer_receive(int slot);
  // Messages put on channel 0: texts for a terminal and status texts, and
  // the further messages of terminal_services.cpp and node_services.cpp.
  void host_message(int slot, const MessageBytes& message);

  // terminal_services.cpp: texts for terminals and input requests.
  // A put on a channel of another node.
  void foreign_put(int slot, uint16_t channel, const MessageBytes& message);
  void long_text(int slot, const MessageBytes& message);
  // An input request on `channel`, a request channel.
  void input_request(int slot, uint16_t channel, const MessageBytes& message);
  // Queues a reply ahead of the queued lines, behind a stop message.
  void queue_reply(uint16_t channel, MessageBytes reply);
  // The next key of the oldest line queued on the channel, or -1.
  int take_key(uint16_t channel);
  // The oldest line queued on the channel, taken off it, or nothing.
  std::optional<std::string> take_line(uint16_t channel);

  // node_services.cpp: the tables, control and node messages, records.
  // A write of the table-write vector (see above).
  void table_write(int slot, const platform::Registers& registers);
  void record_request(int slot, const MessageBytes& message);
  void control_message(int slot, uint16_t type, uint16_t value);
  void node_message(int slot, const MessageBytes& message);

  // program_starts.cpp.
  // Service 15: true when the child started.
  bool start_program(int slot, const platform::Registers& registers);
  // A free slot for a child on the node (never slot 0), or -1 with the
  // reason in `why`.
  int child_slot(uint16_t node, std::string& why) const;

  platform::Memory& memory_;
  HostEvents& events_;
  CoreOptions options_;
  std::vector<Channel> channels_;
  std::vector<Slot> slots_;
  std::array<Node, kMaxNodes> nodes_{};
};

}  // namespace host

#endif  // TALVO_HOST_CORE_HOST_CORE_H_
