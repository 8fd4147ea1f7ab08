#include "host/doors/door_host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/doors/install_paths.h"
#include "platform/link_protocol.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace host {

struct DoorHost::Door {
  DoorHost* host = nullptr;
  int slot = -1;
  uint16_t node = 0;
  uint64_t serial = 0;  // names the door to the reply sender
  uv_process_t process{};
  uv_poll_t poll{};
  platform::UniqueFd socket;
  bool child = false;  // started by another door
  bool link_open = false;
  bool exited = false;
  int open_handles = 0;
  int exit_code = 0;
};

struct DoorHost::NodeEnd {
  DoorHost* host = nullptr;
  uint16_t node = 0;
  uv_timer_t grace{};
  // The node's door has ended; its exit code and slot wait for the end of
  // the node's last program.
  bool door_done = false;
  int door_slot = -1;
  int exit_code = 0;
};

std::string default_doors_directory() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "libexec/talvo";
  return (self.parent_path() / ".." / "libexec" / "talvo").lexically_normal().string();
}

namespace {

// The host may hold ambient capabilities (the service unit grants
// CAP_NET_BIND_SERVICE for the host's own ports); the programs it runs get
// none of them. The host keeps its own: only what passes on to an exec'd
// program is cleared.
void keep_ambient_capabilities_from_doors() { prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0); }

}  // namespace

DoorHost::DoorHost(uv_loop_t* loop, CoreOptions options, DoorHostListener& listener)
    : loop_(loop),
      listener_(listener),
      core_(shared_.memory(), *this, std::move(options)),
      replies_(loop, [this](uint64_t door, int error) { reply_failed(door, error); }),
      frame_buffers_(kFramesPerRead),
      doors_directory_(default_doors_directory()) {
  keep_ambient_capabilities_from_doors();
  uv_timer_init(loop_, &tick_timer_);
  tick_timer_.data = this;
  slot_node_.fill(-1);
  for (int n = 0; n < kMaxNodes; ++n) {
    auto end = std::make_unique<NodeEnd>();
    end->host = this;
    end->node = static_cast<uint16_t>(n);
    uv_timer_init(loop_, &end->grace);
    end->grace.data = end.get();
    node_ends_[n] = std::move(end);
  }
}

DoorHost::~DoorHost() { close(); }

int DoorHost::running() const {
  int count = 0;
  for (Door* door : doors_) count += door != nullptr && !door->exited;
  return count;
}

int DoorHost::start_door(uint16_t node, const std::vector<std::string>& argv, std::string& error) {
  if (argv.empty()) {
    error = "no door command";
    return -1;
  }
  int slot = core_.open_program(node, argv[0].substr(argv[0].rfind('/') + 1));
  if (slot < 0) {
    error = "no free program slot for node " + std::to_string(node);
    return -1;
  }
  if (!spawn(slot, node, argv, false, error)) {
    core_.close_program(slot);
    return -1;
  }
  return slot;
}

bool DoorHost::start_program(int slot, uint16_t node, const std::vector<std::string>& words, std::string& error) {
  // The core has checked that the name is a plain file name.
  std::vector<std::string> argv = words;
  argv[0] = doors_directory_ + "/" + words[0];
  struct stat program {};
  if (stat(argv[0].c_str(), &program) != 0 || !S_ISREG(program.st_mode)) {
    error = "\"" + words[0] + "\" is no program of the doors directory " + doors_directory_;
    return false;
  }
  if (host::is_host_program(program)) {
    error = "\"" + words[0] + "\" is the host program itself, which doors may not start";
    return false;
  }
  return spawn(slot, node, argv, true, error);
}

bool DoorHost::spawn(int slot, uint16_t node, const std::vector<std::string>& argv, bool child, std::string& error) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    error = std::string("socketpair for the door link: ") + std::strerror(errno);
    return false;
  }
  platform::UniqueFd host_end(pair[0]);
  platform::UniqueFd door_end(pair[1]);
  fcntl(host_end.get(), F_SETFL, fcntl(host_end.get(), F_GETFL) | O_NONBLOCK);
  platform::UniqueFd segment_memory;
  try {
    segment_memory = shared_.fresh_segment(uint32_t{core_.data_segment(slot)} * 16, hostlink::door_data::kDataSegmentSize);
  } catch (const std::exception& failure) {
    error = failure.what();
    return false;
  }

  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "VINDEL_", 7) != 0) environment.emplace_back(*entry);
  }
  char segment[8];
  std::snprintf(segment, sizeof segment, "%04X", core_.data_segment(slot));
  environment.push_back(std::string(platform::kLinkFdVariable) + "=3");
  environment.push_back(std::string(platform::kMemoryFdVariable) + "=4");
  environment.push_back(std::string(platform::kSegmentFdVariable) + "=5");
  environment.push_back(std::string(platform::kDataSegmentVariable) + "=" + segment);
  environment.push_back(std::string(platform::kPostedTextsVariable) + "=1");
  std::vector<char*> env_pointers;
  for (std::string& entry : environment) env_pointers.push_back(entry.data());
  env_pointers.push_back(nullptr);
  std::vector<std::string> arguments = argv;
  std::vector<char*> arg_pointers;
  for (std::string& word : arguments) arg_pointers.push_back(word.data());
  arg_pointers.push_back(nullptr);

  DoorOutput::Pipe output_pipe;
  if (!DoorOutput::make_pipe(output_pipe)) {
    error = std::string("pipe for the door's output: ") + std::strerror(errno);
    return false;
  }
  uv_stdio_container_t stdio[6];
  stdio[0].flags = UV_IGNORE;
  stdio[1].flags = UV_INHERIT_FD;
  stdio[1].data.fd = output_pipe.write_end.get();
  stdio[2].flags = UV_INHERIT_FD;
  stdio[2].data.fd = output_pipe.write_end.get();
  stdio[3].flags = UV_INHERIT_FD;
  stdio[3].data.fd = door_end.get();
  stdio[4].flags = UV_INHERIT_FD;
  stdio[4].data.fd = shared_.tables_fd();
  stdio[5].flags = UV_INHERIT_FD;
  stdio[5].data.fd = segment_memory.get();

  auto door = std::make_unique<Door>();
  door->host = this;
  door->slot = slot;
  door->node = node;
  door->serial = ++last_door_serial_;
  door->child = child;
  door->process.data = door.get();
  uv_process_options_t options{};
  options.exit_cb = on_exit;
  options.file = arg_pointers[0];
  options.args = arg_pointers.data();
  options.env = env_pointers.data();
  options.stdio_count = 6;
  options.stdio = stdio;
  // A session of its own: a Ctrl-C at the sysop's terminal reaches the host,
  // which stops its doors with the stop message, not the doors directly.
  options.flags = UV_PROCESS_DETACHED;
  int status = uv_spawn(loop_, &door->process, &options);
  if (status != 0) {
    error = "starting door \"" + argv[0] + "\": " + uv_strerror(status);
    // A failed uv_spawn still leaves a handle to close.
    Door* failed = door.release();
    uv_close(reinterpret_cast<uv_handle_t*>(&failed->process),
             [](uv_handle_t* handle) { delete static_cast<Door*>(handle->data); });
    return false;
  }
  std::erase_if(outputs_, [](const std::unique_ptr<DoorOutput>& output) { return output->finished(); });
  outputs_.push_back(std::make_unique<DoorOutput>(loop_, node, std::move(output_pipe.read_end)));
  door->open_handles = 1;
  door->socket = std::move(host_end);
  door->link_open = true;
  uv_poll_init(loop_, &door->poll, door->socket.get());
  door->poll.data = door.get();
  door->open_handles++;
  uv_poll_start(&door->poll, UV_READABLE | UV_DISCONNECT, on_readable);
  doors_[slot] = door.release();
  slot_node_[slot] = node;
  return true;
}

void DoorHost::on_readable(uv_poll_t* poll, int status, int /*events*/) {
  Door& door = *static_cast<Door*>(poll->data);
  if (status < 0) {
    door.host->end_link(door, std::string("link error: ") + uv_strerror(status));
    return;
  }
  door.host->read_frames(door);
}

void DoorHost::read_frames(Door& door) {
  // A door that sends frames without pause gets no more than its share of
  // the loop: the rest waits for the loop's next turn. A door whose process
  // has ended has every text it posted handled now; a plain frame that it
  // left waits for an answer that nobody reads.
  mmsghdr messages[kFramesPerRead];
  iovec pieces[kFramesPerRead];
  for (int i = 0; i < kFramesPerRead; ++i) {
    pieces[i] = iovec{frame_buffers_[i].bytes, sizeof frame_buffers_[i].bytes};
    messages[i] = mmsghdr{};
    messages[i].msg_hdr.msg_iov = &pieces[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  int plain = 0;
  int posted = 0;
  while (door.link_open && plain < kFramesPerTurn && (door.exited || posted < kPostedPerTurn)) {
    const int received = recvmmsg(door.socket.get(), messages, kFramesPerRead, MSG_DONTWAIT, nullptr);
    if (received < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      end_link(door, std::string("reading the link: ") + std::strerror(errno));
      return;
    }
    if (received == 0) {
      end_link(door, "");
      return;
    }
    for (int i = 0; i < received; ++i) {
      if (!handle_frame(door, frame_buffers_[i].bytes, messages[i].msg_len, plain, posted)) return;
    }
    // Fewer frames than asked for: the link holds no more now.
    if (received < kFramesPerRead) return;
  }
}

bool DoorHost::handle_frame(Door& door, const uint8_t* frame, size_t length, int& plain, int& posted) {
  if (length == 0) {  // the door closed its end after the frames before
    end_link(door, "");
    return false;
  }
  const bool posted_frame = length >= platform::kRequestFrameSize && frame[1] == platform::kPostedTextFrame;
  if (!posted_frame && (length != platform::kRequestFrameSize || frame[1] != platform::kPlainFrame)) {
    end_link(door, "a frame of " + std::to_string(length) + " bytes is no interrupt frame");
    return false;
  }
  if (!posted_frame && door.exited) return true;
  platform::Registers registers = platform::decode_registers(frame + 2);
  Outcome outcome = Outcome::kReplied;
  try {
    if (posted_frame) {
      core_.posted_text(door.slot, frame[0], registers,
                        MessageBytes(frame + platform::kRequestFrameSize, frame + length));
    } else {
      outcome = core_.service(door.slot, frame[0], registers);
    }
  } catch (const ProtocolError& error) {
    end_link(door, error.what());
    return false;
  }
  if (posted_frame) {
    ++posted;
    return true;
  }
  if (outcome == Outcome::kReplied) {
    reply(door.slot, registers);
  } else {
    listener_.door_waiting(door.node);
  }
  schedule_tick();
  ++plain;
  return true;
}

void DoorHost::reply(int slot, const platform::Registers& registers) {
  Door* door = doors_[slot];
  if (door == nullptr || !door->link_open) return;
  uint8_t frame[platform::kReplyFrameSize];
  platform::encode_registers(registers, frame);
  replies_.queue(door->socket.get(), door->serial, frame);
}

void DoorHost::reply_failed(uint64_t serial, int error) {
  for (Door* door : doors_) {
    if (door == nullptr || door->serial != serial) continue;
    // A door waits for exactly one reply per frame, so its socket always
    // has room: a full one means a door that sends frames and reads none of
    // the answers; any other failure, a door that is gone.
    end_link(*door, error == EAGAIN || error == EWOULDBLOCK
                        ? "it reads none of the host's answers (its socket is full)"
                        : "");
    return;
  }
}

void DoorHost::end_link(Door& door, const std::string& why) {
  if (!door.link_open) return;
  door.link_open = false;
  if (!why.empty()) {
    listener_.log("node " + std::to_string(door.node) + ": ended the link of door slot " +
                  std::to_string(door.slot) + ": " + why);
  }
  uv_poll_stop(&door.poll);
  uv_close(reinterpret_cast<uv_handle_t*>(&door.poll), [](uv_handle_t* handle) {
    Door* owner = static_cast<Door*>(handle->data);
    // No answer still on its way may reach a later socket of the same
    // number.
    owner->host->replies_.drain();
    owner->socket.reset();
    owner->host->release(owner);
  });
}

void DoorHost::on_exit(uv_process_t* process, int64_t exit_status, int term_signal) {
  Door& door = *static_cast<Door*>(process->data);
  DoorHost& self = *door.host;
  door.exited = true;
  door.exit_code = term_signal != 0 ? 128 + term_signal : static_cast<int>(exit_status);
  // What the door posted before it ended is still in its link. Nothing
  // more may come (a process that the door forked could still hold its
  // end): only what is there now is read.
  if (door.link_open) {
    ::shutdown(door.socket.get(), SHUT_RD);
    self.read_frames(door);
  }
  self.end_link(door, "");
  // Closing the node's door stops its other programs (HostCore).
  self.core_.close_program(door.slot);
  self.doors_[door.slot] = nullptr;
  const uint16_t node = door.node;
  const bool child = door.child;
  const int slot = door.slot;
  const int exit_code = door.exit_code;
  uv_close(reinterpret_cast<uv_handle_t*>(process), [](uv_handle_t* handle) {
    Door* owner = static_cast<Door*>(handle->data);
    owner->host->release(owner);
  });
  NodeEnd& end = *self.node_ends_[node];
  if (child) {
    self.listener_.log("node " + std::to_string(node) + ": program " + std::to_string(slot) +
                       " ended with exit code " + std::to_string(exit_code));
  } else {
    end.door_done = true;
    end.door_slot = slot;
    end.exit_code = exit_code;
  }
  if (!end.door_done) return;
  if (self.core_.node_programs(node).empty()) {
    uv_timer_stop(&end.grace);
    end.door_done = false;
    self.listener_.door_ended(node, end.door_slot, end.exit_code);
  } else if (!child && !self.closed_) {
    uv_timer_start(&end.grace, on_programs_grace_over, kProgramsGraceMs, 0);
  }
}

void DoorHost::on_programs_grace_over(uv_timer_t* timer) {
  NodeEnd& end = *static_cast<NodeEnd*>(timer->data);
  end.host->listener_.log("node " + std::to_string(end.node) +
                          ": programs still running after the end of its door and the stop message: killing them");
  end.host->kill_node(end.node);
}

void DoorHost::kill_node(uint16_t node) {
  for (Door* door : doors_) {
    if (door != nullptr && !door->exited && door->node == node) uv_process_kill(&door->process, SIGKILL);
  }
}

void DoorHost::release(Door* door) {
  if (--door->open_handles == 0) delete door;
}

void DoorHost::schedule_tick() {
  if (core_.has_pending_yields() && !tick_running_ && !closed_) {
    tick_running_ = true;
    uv_timer_start(&tick_timer_, on_tick, kTickMs, kTickMs);
  }
}

void DoorHost::on_tick(uv_timer_t* timer) {
  DoorHost& self = *static_cast<DoorHost*>(timer->data);
  self.core_.tick();
  if (!self.core_.has_pending_yields()) {
    uv_timer_stop(timer);
    self.tick_running_ = false;
  }
}

void DoorHost::kill_all() {
  for (Door* door : doors_) {
    if (door != nullptr && !door->exited) uv_process_kill(&door->process, SIGKILL);
  }
}

void DoorHost::kill_door(int slot) {
  if (slot >= 0 && slot < HostCore::kSlotCount && slot_node_[slot] >= 0) {
    kill_node(static_cast<uint16_t>(slot_node_[slot]));
  }
}

void DoorHost::close() {
  if (closed_) return;
  closed_ = true;
  for (Door* door : doors_) {
    if (door != nullptr && !door->exited) {
      uv_process_kill(&door->process, SIGKILL);
      end_link(*door, "");
    }
  }
  for (auto& output : outputs_) output->close();
  replies_.close();
  uv_timer_stop(&tick_timer_);
  uv_close(reinterpret_cast<uv_handle_t*>(&tick_timer_), nullptr);
  for (auto& end : node_ends_) {
    uv_timer_stop(&end->grace);
    uv_close(reinterpret_cast<uv_handle_t*>(&end->grace), nullptr);
  }
}

}  // namespace host
