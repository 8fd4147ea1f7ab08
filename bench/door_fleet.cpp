// Real doors under one DoorHost, driven to their main menu.
#include "bench/door_fleet.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace bench {

namespace fs = std::filesystem;

namespace {

// text() compares each delivery as a whole with these two strings, so they must equal the door's
// output byte for byte, leading carriage return and trailing blank included. If one differs, the
// walk stalls or at_menu stays false, and a wait on it ends in run_until()'s exception.
const std::string_view kMenuPrompt = "\r      <P>lay   <T>op Ten   <E>xit   > ";
const std::string_view kPressEnter = "\rPress [ENTER] to Continue...";

// Asks /proc for the running binary, so the door program is found whatever the working directory
// is.
std::string own_directory() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }

// A fresh data directory (short enough for the door's path limit) with the
// shipped files and a configuration of its own.
std::string make_data_dir(const std::string& build_bin) {
  // mkdtemp() overwrites the X's in place, so this must be a writable array; from then on it holds
  // the real path.
  char pattern[] = "/tmp/tvb.XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp for the bench data directory failed");
  // The path has no trailing slash, so parent_path() drops its last part: /x/build/bin leads to
  // /x/build/data.
  fs::path shipped = fs::path(build_bin).parent_path() / "data";
  if (fs::is_directory(shipped)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(shipped)) {
      if (entry.is_regular_file()) fs::copy_file(entry.path(), fs::path(pattern) / entry.path().filename());
    }
  }
  // Comes after the copying so that it replaces a shipped talvo.cfg. The temporary stream closes
  // at the end of the statement, so the file is complete before a door can read it.
  std::ofstream(fs::path(pattern) / "talvo.cfg", std::ios::binary) << "PASSWORD bench\r\n";
  return std::string(pattern) + "/";
}

}  // namespace

DoorFleet::DoorFleet(int nodes) : nodes_(static_cast<size_t>(nodes)) {
  // The loop must be ready first, because DoorHost is given its address.
  uv_loop_init(&loop_);
  doors_ = std::make_unique<host::DoorHost>(&loop_, host::CoreOptions{.node_count = nodes}, *this);
  for (int node = 0; node < nodes; ++node) {
    doors_->core().configure_node(static_cast<uint16_t>(node),
                                  host::NodeSettings{.name = "Bench Caller " + std::to_string(node)});
  }
  std::string bin = own_directory();
  door_program_ = bin + "/talvo";
  data_dir_ = make_data_dir(bin);
}

// The order matters: close() begins the shutdown, running the loop lets pending handles finish,
// and only then may the host and its loop go. The data directory is removed last, with an error
// code so that nothing throws from the destructor.
DoorFleet::~DoorFleet() {
  doors_->close();
  uv_run(&loop_, UV_RUN_DEFAULT);
  doors_.reset();
  uv_loop_close(&loop_);
  std::error_code ignored;
  fs::remove_all(data_dir_, ignored);
}

void DoorFleet::start(uint16_t node) {
  // Replaces the whole state, so a restarted node carries over neither its old first text nor its
  // menu flag. The clock is read before the spawn, which makes the spawn part of the measured
  // start.
  nodes_[node] = NodeState{.started_ns = uv_hrtime()};
  std::string error;
  if (doors_->start_door(node, {door_program_, data_dir_}, error) < 0) {
    throw std::runtime_error("starting the door of node " + std::to_string(node) + ": " + error);
  }
}

void DoorFleet::run_until(const std::function<bool()>& done, int limit_ms) {
  uint64_t deadline = uv_hrtime() + static_cast<uint64_t>(limit_ms) * 1000000;
  uv_timer_t wake;
  uv_timer_init(&loop_, &wake);
  // A timer keeps the loop from waiting for ever when nothing else happens.
  uv_timer_start(&wake, [](uv_timer_t*) {}, 50, 50);
  // `done` is tested before the first pass, so a condition that already holds returns without
  // waiting. Each pass may block, but the 50 ms timer bounds how late the deadline is noticed.
  while (!done()) {
    if (uv_hrtime() > deadline) {
      // The timer lives on this stack frame and libuv finishes a close only in a later pass, so
      // the loop runs once more before the frame is left, here and on the normal way out.
      uv_close(reinterpret_cast<uv_handle_t*>(&wake), nullptr);
      uv_run(&loop_, UV_RUN_NOWAIT);
      throw std::runtime_error("the doors did not get there within " + std::to_string(limit_ms) + " ms");
    }
    uv_run(&loop_, UV_RUN_ONCE);
  }
  uv_close(reinterpret_cast<uv_handle_t*>(&wake), nullptr);
  uv_run(&loop_, UV_RUN_NOWAIT);
}

void DoorFleet::run_for(int ms) {
  // One timer only, so that the wait itself adds no wake-ups to what an
  // idle window measures.
  bool over = false;
  uv_timer_t end;
  uv_timer_init(&loop_, &end);
  end.data = &over;
  // Repeat 0 makes the timer fire once. Door events can end a pass earlier, hence the loop on
  // `over`.
  uv_timer_start(&end, [](uv_timer_t* timer) { *static_cast<bool*>(timer->data) = true; },
                 static_cast<uint64_t>(ms), 0);
  while (!over) uv_run(&loop_, UV_RUN_ONCE);
  uv_close(reinterpret_cast<uv_handle_t*>(&end), nullptr);
  uv_run(&loop_, UV_RUN_NOWAIT);
}

void DoorFleet::stop_all() {
  for (size_t node = 0; node < nodes_.size(); ++node) {
    if (!doors_->core().node_programs(static_cast<uint16_t>(node)).empty()) {
      doors_->core().stop_node(static_cast<uint16_t>(node));
    }
  }
  // Doors end asynchronously; this wait has run_until()'s default limit and throws when it passes.
  run_until([this] { return doors_->running() == 0; });
}

int DoorFleet::at_menu() const {
  int count = 0;
  for (const NodeState& node : nodes_) count += node.at_menu;
  return count;
}

void DoorFleet::text(uint16_t node, std::string_view bytes) {
  NodeState& state = nodes_[node];
  // Zero means no text yet, so later texts leave the first time stamp alone.
  if (state.first_text_ns == 0) state.first_text_ns = uv_hrtime();
  if (bytes == kPressEnter) doors_->core().deliver_line(node, "");
  if (bytes == kMenuPrompt) state.at_menu = true;
}

void DoorFleet::door_ended(uint16_t node, int, int exit_code) {
  // A door that has ended no longer counts in at_menu(), even if it had reached the menu.
  nodes_[node].at_menu = false;
  if (exit_code != 0) std::cerr << "bench: the door of node " << node << " ended with " << exit_code << "\n";
}

void DoorFleet::log(std::string_view line) { std::cerr << "bench: host: " << line << "\n"; }

// Finds children by scanning /proc for processes whose parent is this one, so any other direct
// child would be listed too.
std::vector<int> DoorFleet::door_pids() const {
  std::vector<int> pids;
  std::string self = std::to_string(getpid());
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return pids;
  while (dirent* entry = readdir(proc)) {
    int pid = std::atoi(entry->d_name);
    // Entries that are not process ids, such as "self", convert to 0 and are skipped.
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid ...: the command may hold blanks and brackets.
    size_t close = line.rfind(')');
    // A process that went away during the scan gives an empty line and is passed over here.
    if (close == std::string::npos) continue;
    // Skips the bracket and the blank after it: "812 (talvo) S 640" leaves "S 640", so state is S
    // and parent is 640.
    std::istringstream rest(line.substr(close + 2));
    std::string state, parent;
    rest >> state >> parent;
    if (parent == self) pids.push_back(pid);
  }
  closedir(proc);
  return pids;
}

// Returns -1 when the process is gone or its status has no VmRSS line.
long resident_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    // Drops the rest of the line so that the next word read is again a key.
    status.ignore(1 << 20, '\n');
  }
  return -1;
}

double cpu_seconds(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  // Fields 3 to 13, then utime (14) and stime (15).
  for (int i = 3; i <= 13; ++i) rest >> field;
  rest >> utime >> stime;
  // The kernel counts in clock ticks: 150 user and 50 system ticks at 100 per second make 2.0
  // seconds.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double own_cpu_seconds() {
  rusage usage{};
  // RUSAGE_SELF covers all threads of this process but not its children, which keeps the doors'
  // time out of the host's figure.
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace bench
