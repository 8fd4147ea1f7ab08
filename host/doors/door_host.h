// The host's door processes on a libuv loop: a HostCore over shared memory,
// and for every running door a child process with its link socket.
//
// A front end (local console, telnet, drop file) owns one DoorHost, puts
// callers on nodes through core(), starts a door per node with start_door(),
// and hears back through DoorHostListener: texts for the node's terminal,
// status texts, log lines, and the end of each door.
//
// Each door runs in a session of its own (terminal signals reach only the
// host, which stops its doors with the stop message) and ends with the
// host: it is started with the parent-death signal SIGHUP, so that a host
// that is killed or crashes leaves no door running; a door that ignores
// SIGHUP (as the talvo door does) ends through its closed link instead,
// after storing what it must. The kernel sends that
// signal when the thread that started the door ends, so the thread that
// runs a DoorHost's loop must outlive its doors (the front ends run the
// loop on their main thread). The door keeps the signal across its exec;
// processes that it forks do not get it.
//
// A door is started with no shell: argv[0] is run as given (a path, or a
// name looked up on PATH), with its arguments as separate words. It gets
// none of the host's ambient capabilities (the service unit's
// CAP_NET_BIND_SERVICE is for the host's own ports). It inherits the link
// socket as descriptor 3, the host's tables as descriptor 4 and a fresh
// memfd of its own data segment as descriptor 5, named in its environment
// (platform/link_protocol.h; host/doors/shared_memory.h says how the memory
// is split and sealed); its standard input is /dev/null and its standard
// output and error go through a pipe into the sysop's log, line by line
// with its node (host/log/door_output.h), so that nothing it prints can mix
// with what the callers see.
//
// Child programs. A door may start another door on its own node (the
// program starts of host/core/host_core.h). The host runs it with no shell:
// the command line's first word names a program that is looked up in the
// doors directory alone (set_doors_directory(); by default
// default_doors_directory(), which holds only door programs), and its
// further words are passed as separate arguments. The name must be a
// regular file there (a symlink to one will do), and never the host's own
// program. A child gets the same environment, standard streams and kinds of
// descriptors as a first door. When a child ends, its slot is freed and the
// parent goes on.
//
// A node's programs end together. When the node's door (the program that
// start_door() started) ends while programs it started still run, the core
// sends them the stop message; those still running after kProgramsGraceMs
// are killed. door_ended() is reported once the node's last program has
// ended, with the door's own exit code, and the node is then free.
// kill_door() kills every program of the door's node.
//
// A door that breaks the protocol (a frame of the wrong size, a far address
// out of range, anything the core refuses, answers it never reads) has its
// link closed, with the reason in the log: it then ends, and the host and
// the other nodes go on. A busy door holds up no other node: one turn of
// the loop handles one read of a door's link (kFramesPerRead frames at
// most), and reads again only while no plain frame has come
// (kFramesPerTurn) and fewer than kPostedPerTurn posted ones. A door has
// at most one interrupt unanswered, so a read that brings a plain frame
// has brought all there is, and the host goes back to the loop rather than
// asking the socket again for a frame that cannot be there yet; a door that
// sends plain frames without waiting has at most kFramesPerRead of them
// handled a turn.
//
// Doors are told that this host takes posted texts (platform/
// link_protocol.h): a door's texts for its caller come as posted frames,
// which the host handles and answers with nothing. A door may send many of
// them in a row, so up to kPostedPerTurn of them are taken in one turn
// besides its one plain frame; what the door posted before it ended is all
// handled before its end is.
#ifndef TALVO_HOST_DOORS_DOOR_HOST_H_
#define TALVO_HOST_DOORS_DOOR_HOST_H_

#include <uv.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/host_core.h"
#include "host/log/door_output.h"
#include "host/doors/door_sandbox.h"
#include "host/doors/reply_sender.h"
#include "host/doors/shared_memory.h"

namespace host {

class DoorHostListener {
 public:
  virtual ~DoorHostListener() = default;
  virtual void text(uint16_t node, std::string_view bytes) = 0;
  // The node's door has ended: `exit_code` is its exit status, or 128 plus
  // the signal that ended it.
  virtual void door_ended(uint16_t node, int slot, int exit_code) = 0;
  virtual void input_taken(uint16_t /*node*/) {}
  virtual void status(uint16_t /*node*/, std::string_view /*text*/) {}
  virtual void log(std::string_view line) = 0;
  // Show the caller's next line masked (a password).
  virtual void secret_line(uint16_t /*node*/) {}
  // The caller's next answer is `length` keys long (1: one key).
  virtual void answer_length(uint16_t /*node*/, uint16_t /*length*/) {}
  // A door of the node now waits for something (a message or an event):
  // text held back to be sent together should go out now.
  virtual void door_waiting(uint16_t /*node*/) {}
};

// `<directory of the running program>/../libexec/talvo`: in the build tree
// build/libexec/talvo/, installed <prefix>/libexec/talvo/.
std::string default_doors_directory();

class DoorHost : private HostEvents {
 public:
  static constexpr int kTickMs = 5;
  static constexpr int kProgramsGraceMs = 5000;
  // After this many plain frames of a door, the turn reads its link no
  // more (the frames of the read that brought them are all handled).
  static constexpr int kFramesPerTurn = 1;
  // The most posted frames of one door handled in one turn of the loop
  // (give or take one read's worth).
  static constexpr int kPostedPerTurn = 64;
  // The most frames taken from a link with one system call.
  static constexpr int kFramesPerRead = 16;

  DoorHost(uv_loop_t* loop, CoreOptions options, DoorHostListener& listener);
  ~DoorHost() override;
  DoorHost(const DoorHost&) = delete;
  DoorHost& operator=(const DoorHost&) = delete;

  HostCore& core() { return core_; }

  // Starts the door for the node's first program. Returns the slot, or -1
  // with the reason in `error`.
  int start_door(uint16_t node, const std::vector<std::string>& argv, std::string& error);
  // The directory in which the programs that doors start are looked up.
  void set_doors_directory(std::string directory) { doors_directory_ = std::move(directory); }
  const std::string& doors_directory() const { return doors_directory_; }
  // How every program of every node is confined (host/doors/
  // door_sandbox.h); by default not at all. Set before the first door.
  void set_sandbox(DoorSandbox sandbox) { sandbox_ = std::move(sandbox); }
  // Sends SIGKILL to every door still running (the last resort of a
  // shutdown).
  void kill_all();
  // Sends SIGKILL to every program still running on the node of the door
  // that start_door() started in `slot` (a door that did not end after its
  // stop message).
  void kill_door(int slot);
  int running() const;
  // Closes every handle of the host so that the loop can end. Doors still
  // running are killed first.
  void close();

 private:
  struct Door;
  struct NodeEnd;
  // HostEvents
  void text(uint16_t node, std::string_view bytes) override { listener_.text(node, bytes); }
  void reply(int slot, const platform::Registers& registers) override;
  void input_taken(uint16_t node) override { listener_.input_taken(node); }
  void status(uint16_t node, std::string_view text) override { listener_.status(node, text); }
  void log(std::string_view line) override { listener_.log(line); }
  void secret_line(uint16_t node) override { listener_.secret_line(node); }
  void answer_length(uint16_t node, uint16_t length) override { listener_.answer_length(node, length); }
  bool start_program(int slot, uint16_t node, const std::vector<std::string>& words, std::string& error) override;

  // Runs `argv` as the program of `slot`; false with the reason in `error`.
  bool spawn(int slot, uint16_t node, const std::vector<std::string>& argv, bool child, std::string& error);

  static void on_readable(uv_poll_t* poll, int status, int events);
  // The door's process watch (its pidfd) is readable: the process has ended.
  static void on_exit_readable(uv_poll_t* watch, int status, int events);
  void on_exit(Door& door, int code);
  static void on_tick(uv_timer_t* timer);
  static void on_programs_grace_over(uv_timer_t* timer);
  void kill_node(uint16_t node);
  void read_frames(Door& door);
  // Handles one frame of the door's; false when it ended the door's link.
  bool handle_frame(Door& door, const uint8_t* frame, size_t length, int& plain, int& posted);
  void reply_failed(uint64_t serial, int error);
  void end_link(Door& door, const std::string& why);
  void schedule_tick();
  void release(Door* door);

  uv_loop_t* loop_;
  DoorHostListener& listener_;
  SharedMemory shared_;
  HostCore core_;
  ReplySender replies_;
  // Where read_frames() receives, kFramesPerRead frames at a time.
  struct FrameBuffer {
    uint8_t bytes[platform::kRequestFrameSize + platform::kMostPostedBytes + 1];
  };
  std::vector<FrameBuffer> frame_buffers_;
  uint64_t last_door_serial_ = 0;
  uv_timer_t tick_timer_;
  bool tick_running_ = false;
  bool closed_ = false;
  std::array<Door*, HostCore::kSlotCount> doors_{};
  // The node of the door that start_door() last started in each slot.
  std::array<int, HostCore::kSlotCount> slot_node_{};
  std::array<std::unique_ptr<NodeEnd>, kMaxNodes> node_ends_;
  std::string doors_directory_;
  DoorSandbox sandbox_;
  std::vector<std::unique_ptr<DoorOutput>> outputs_;  // the doors' output pipes, until they end
};

}  // namespace host

#endif  // TALVO_HOST_DOORS_DOOR_HOST_H_
