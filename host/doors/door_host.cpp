#include "host/doors/door_host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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
  pid_t pid = -1;
  platform::UniqueFd pidfd;  // readable once the process has ended
  uv_poll_t exit_watch{};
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

// The descriptors a door gets: 0 to kDoorFds - 1.
constexpr int kDoorFds = 6;

// A door's process as it is to be started, all of it made before the fork:
// the child of a host with threads may make only async-signal-safe calls.
struct DoorStart {
  const char* file;  // a path, or a name looked up on the PATH of `env`
  char** args;
  char** env;
  // What the door gets as descriptors 0..kDoorFds - 1; -1 for /dev/null.
  std::array<int, kDoorFds> fds;
};

// Ends the child of a failed start, its errno written to `report`.
[[noreturn]] void fail_door_child(int report) {
  const int error = errno;
  (void)!write(report, &error, sizeof error);
  _exit(127);
}

// The child's side of start_door_process(): it never returns. A failure
// before the exec is written to `report` as its errno.
[[noreturn]] void run_door_child(const DoorStart& start, pid_t host, int report) {
  // The report, too, goes above the door's numbers, where no descriptor of
  // the door's replaces it.
  if (report < kDoorFds) report = fcntl(report, F_DUPFD_CLOEXEC, kDoorFds);
  auto fail = [&report] { fail_door_child(report); };
  // The kernel sends the door SIGHUP when the host's starting thread ends,
  // after the host's end of the link has closed: a door that ignores it
  // (the talvo door does) sees the hang-up on its link and stores the
  // standings first; one that takes the default action ends at once. A
  // host that ended before this call has left the child to another parent,
  // and would never send it.
  if (prctl(PR_SET_PDEATHSIG, SIGHUP) != 0) fail();
  if (getppid() != host) _exit(127);
  // Every signal back to its default action (the host ignores SIGPIPE and
  // catches others); all of them are blocked until the exec.
  for (int number = 1; number < 32; ++number) {
    if (number != SIGKILL && number != SIGSTOP) signal(number, SIG_DFL);
  }
  // A session of its own: a Ctrl-C at the sysop's terminal reaches the host,
  // which stops its doors with the stop message, not the doors directly.
  setsid();
  // Every source above the door's numbers first, so that putting one in
  // place overwrites no other that is still to be placed.
  std::array<int, kDoorFds> fds = start.fds;
  for (int& fd : fds) {
    if (fd >= 0 && (fd = fcntl(fd, F_DUPFD_CLOEXEC, kDoorFds)) < 0) fail();
  }
  for (int target = 0; target < kDoorFds; ++target) {
    const bool null_device = fds[target] < 0;
    // /dev/null is closed at the exec (unless it is opened as the target).
    const int source = null_device ? open("/dev/null", (target == 0 ? O_RDONLY : O_RDWR) | O_CLOEXEC) : fds[target];
    if (source < 0) fail();
    if (source == target ? fcntl(target, F_SETFD, 0) < 0 : dup2(source, target) < 0) fail();
    // The door's standard streams block, whatever the host does with its
    // ends.
    if (target <= 2 && !null_device) fcntl(target, F_SETFL, fcntl(target, F_GETFL) & ~O_NONBLOCK);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execvpe(start.file, start.args, start.env);
  fail_door_child(report);
}

void reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Starts the door's process: its pid and a pidfd that is readable once it
// has ended. Returns 0, or a negative errno (uv_strerror() names it) for a
// fork, an exec or a pidfd that failed; the child of a failed start is
// reaped.
int start_door_process(const DoorStart& start, pid_t& pid, platform::UniqueFd& pidfd) {
  int report_ends[2];
  if (pipe2(report_ends, O_CLOEXEC) != 0) return -errno;
  platform::UniqueFd report(report_ends[0]);
  platform::UniqueFd report_write(report_ends[1]);
  const pid_t host = getpid();
  // No handler of the host's may run in the child before its exec.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  pid = fork();
  if (pid == 0) run_door_child(start, host, report_write.get());
  const int fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) return -fork_error;
  report_write.reset();
  // The report's write end closes at the exec: nothing read means the
  // door's program runs.
  int child_error = 0;
  ssize_t got;
  while ((got = read(report.get(), &child_error, sizeof child_error)) < 0 && errno == EINTR) {
  }
  if (got == sizeof child_error) {
    reap(pid);
    return -child_error;
  }
  pidfd.reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd.valid()) {
    const int pidfd_error = errno;
    kill(pid, SIGKILL);
    reap(pid);
    return -pidfd_error;
  }
  return 0;
}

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
  if (sandbox_.enabled() && access(DoorSandbox::find_program(argv[0]).c_str(), X_OK) != 0) {
    // The launcher would start and then fail to run it: say so now, as a
    // start without the launcher does.
    error = "starting door \"" + argv[0] + "\": " + uv_strerror(-errno);
    return false;
  }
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
  std::vector<std::string> arguments = sandbox_.command_for(argv);
  std::vector<char*> arg_pointers;
  for (std::string& word : arguments) arg_pointers.push_back(word.data());
  arg_pointers.push_back(nullptr);

  DoorOutput::Pipe output_pipe;
  if (!DoorOutput::make_pipe(output_pipe)) {
    error = std::string("pipe for the door's output: ") + std::strerror(errno);
    return false;
  }
  DoorStart start{.file = arg_pointers[0],
                  .args = arg_pointers.data(),
                  .env = env_pointers.data(),
                  .fds = {-1, output_pipe.write_end.get(), output_pipe.write_end.get(), door_end.get(),
                          shared_.tables_fd(), segment_memory.get()}};
  auto door = std::make_unique<Door>();
  door->host = this;
  door->slot = slot;
  door->node = node;
  door->serial = ++last_door_serial_;
  door->child = child;
  int status = start_door_process(start, door->pid, door->pidfd);
  if (status == 0 && (status = uv_poll_init(loop_, &door->exit_watch, door->pidfd.get())) != 0) {
    kill(door->pid, SIGKILL);
    reap(door->pid);
  }
  if (status != 0) {
    error = "starting door \"" + argv[0] + "\": " + uv_strerror(status);
    return false;
  }
  door->exit_watch.data = door.get();
  uv_poll_start(&door->exit_watch, UV_READABLE, on_exit_readable);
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

void DoorHost::on_exit_readable(uv_poll_t* watch, int /*status*/, int /*events*/) {
  Door& door = *static_cast<Door*>(watch->data);
  int status = 0;
  pid_t ended;
  while ((ended = waitpid(door.pid, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (ended == 0) return;  // not ended after all
  uv_poll_stop(watch);
  // -1: the process was reaped elsewhere, its exit status unknown.
  const int exit_code = ended < 0 ? -1 : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  door.host->on_exit(door, exit_code);
}

void DoorHost::on_exit(Door& door, int code) {
  DoorHost& self = *this;
  door.exited = true;
  door.exit_code = code;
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
  uv_close(reinterpret_cast<uv_handle_t*>(&door.exit_watch), [](uv_handle_t* handle) {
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
    if (door != nullptr && !door->exited && door->node == node) kill(door->pid, SIGKILL);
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
    if (door != nullptr && !door->exited) kill(door->pid, SIGKILL);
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
      kill(door->pid, SIGKILL);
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
