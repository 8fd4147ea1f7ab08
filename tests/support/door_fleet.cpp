// Real doors under one DoorHost, each node's caller played by the fleet.
#include "tests/support/door_fleet.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/link_protocol.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// Compared with a whole text, not searched for, so it has to equal what the door sends byte for
// byte, including the leading return and the trailing blank.
const std::string_view kMenuPrompt = "\r      <P>lay   <T>op Ten   <E>xit   > ";
const std::string_view kPressEnter = "\rPress [ENTER] to Continue...";

// Taken from the running binary's own link in /proc, so the result does not depend on the working
// directory.
std::string own_directory() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }

// A fresh data directory, short enough for the door's path limit, with the
// shipped files and a configuration of its own.
std::string make_data_dir(const std::string& password) {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/tvf.XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp for a data directory failed");
  // The shipped files are looked for beside the binary's directory: for /b/tests/fleet that is
  // /b/data. If it does not exist, the new directory holds only the configuration.
  fs::path shipped = fs::path(own_directory()).parent_path() / "data";
  if (fs::is_directory(shipped)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(shipped)) {
      if (entry.is_regular_file()) fs::copy_file(entry.path(), fs::path(pattern) / entry.path().filename());
    }
  }
  // Written after the copying, because opening the stream truncates: a shipped talvo.cfg is
  // replaced by this one.
  std::ofstream(fs::path(pattern) / "talvo.cfg", std::ios::binary) << "PASSWORD " << password << "\r\n";
  return std::string(pattern) + "/";
}

// The fields of /proc/PID/stat after the command, from the state (field 3)
// on; empty when the process is gone.
std::vector<std::string> stat_fields(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::vector<std::string> fields;
  size_t close = line.rfind(')');  // the command may hold blanks and brackets
  if (close == std::string::npos) return fields;
  std::istringstream rest(line.substr(close + 2));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

}  // namespace

std::string DoorFleet::program(const std::string& name) { return own_directory() + "/" + name; }

// nodes_ is sized from options_, which has already taken over the argument, so options_ must be
// declared before nodes_ in the class. The size is fixed here, and node numbers index it
// unchecked.
DoorFleet::DoorFleet(FleetOptions options) : options_(std::move(options)), nodes_(static_cast<size_t>(options_.nodes)) {
  uv_loop_init(&loop_);
  // The loop must be initialized before the DoorHost that uses it. Passing *this makes the fleet
  // the receiver of door events, such as text and door_ended below.
  doors_ = std::make_unique<host::DoorHost>(&loop_, host::CoreOptions{.node_count = options_.nodes}, *this);
  for (int node = 0; node < options_.nodes; ++node) {
    doors_->core().configure_node(static_cast<uint16_t>(node),
                                  host::NodeSettings{.name = "Fleet Caller " + std::to_string(node)});
  }
  // Only a directory made here is marked as owned, and the destructor removes no other.
  if (options_.data_dir.empty()) {
    data_dir_ = make_data_dir(options_.password);
    own_data_dir_ = true;
  } else {
    data_dir_ = options_.data_dir;
  }
}

// The order matters: close starts the shutdown, running the loop lets the pending close callbacks
// finish, and only then may the DoorHost go. libuv refuses to close a loop that still has open
// handles.
DoorFleet::~DoorFleet() {
  doors_->close();
  uv_run(&loop_, UV_RUN_DEFAULT);
  doors_.reset();
  uv_loop_close(&loop_);
  if (own_data_dir_) {
    // The overload with an error code reports a failed removal without throwing, which would be
    // fatal in a destructor.
    std::error_code ignored;
    fs::remove_all(data_dir_, ignored);
  }
}

int DoorFleet::start(uint16_t node, std::vector<std::string> argv) {
  if (argv.empty()) argv = {program("talvo"), data_dir_};
  // Wipes what an earlier door left on the node: texts, queued lines, exit code. It comes before
  // start_door so that events of the new door land in the fresh state; lines typed before start
  // are lost.
  nodes_[node] = NodeState{.started_ns = uv_hrtime()};
  std::string error;
  int slot = doors_->start_door(node, argv, error);
  if (slot < 0) throw std::runtime_error("starting the door of node " + std::to_string(node) + ": " + error);
  return slot;
}

// The line is queued first and goes out when the channel takes it, so callers may type ahead of
// the door.
void DoorFleet::type(uint16_t node, std::string line) {
  nodes_[node].backlog.push_back(std::move(line));
  flush(node);
}

// Only a request: flush stops the node once the backlog is empty, so lines typed earlier still go
// out first.
void DoorFleet::hang_up(uint16_t node) {
  nodes_[node].hang_up = true;
  flush(node);
}

void DoorFleet::flush(uint16_t node) {
  NodeState& state = nodes_[node];
  // Delivering a line can take one off the channel at once, which calls
  // back here: the outer loop goes on with the rest.
  if (state.flushing || doors_->core().node_programs(node).empty()) return;
  state.flushing = true;
  // A line leaves the queue only after deliver_line accepted it. A refused one stays in front for
  // a later flush, which keeps the order typed.
  while (!state.backlog.empty() && doors_->core().deliver_line(node, state.backlog.front())) {
    state.backlog.pop_front();
  }
  state.flushing = false;
  if (state.backlog.empty() && state.hang_up) {
    // Cleared before the call, so that a flush arising from stop_node does not stop the node a
    // second time.
    state.hang_up = false;
    doors_->core().stop_node(node);
  }
}

// Runs the loop until done() holds, asking before each turn, so a condition that is already true
// returns at once. The limit is turned into nanoseconds to match uv_hrtime: 50 ms is 50,000,000.
void DoorFleet::run_until(const std::function<bool()>& done, int limit_ms) {
  uint64_t deadline = uv_hrtime() + static_cast<uint64_t>(limit_ms) * 1000000;
  uv_timer_t wake;
  uv_timer_init(&loop_, &wake);
  // A timer keeps the loop from waiting for ever when nothing else happens.
  uv_timer_start(&wake, [](uv_timer_t*) {}, 50, 50);
  bool late = false;
  while (!done()) {
    if (uv_hrtime() > deadline) {
      late = true;
      break;
    }
    // Blocks until something happens. The 50 ms timer bounds that wait, so the deadline is looked
    // at regularly even when all doors are silent.
    uv_run(&loop_, UV_RUN_ONCE);
  }
  // The timer lives on this stack frame, and uv_close completes only in a later turn of the loop.
  // The extra turn lets libuv let go of it before the function returns or throws, which is why
  // lateness is reported last.
  uv_close(reinterpret_cast<uv_handle_t*>(&wake), nullptr);
  uv_run(&loop_, UV_RUN_NOWAIT);
  if (late) throw std::runtime_error("the doors did not get there within " + std::to_string(limit_ms) + " ms");
}

void DoorFleet::run_for(int ms) {
  // One timer only, so that the wait itself adds no wake-ups to what an
  // idle window measures.
  bool over = false;
  uv_timer_t end;
  uv_timer_init(&loop_, &end);
  // A callback for libuv cannot capture, so the flag travels through the handle's data pointer.
  // Repeat 0 makes the timer fire once.
  end.data = &over;
  uv_timer_start(&end, [](uv_timer_t* timer) { *static_cast<bool*>(timer->data) = true; },
                 static_cast<uint64_t>(ms), 0);
  while (!over) uv_run(&loop_, UV_RUN_ONCE);
  uv_close(reinterpret_cast<uv_handle_t*>(&end), nullptr);
  uv_run(&loop_, UV_RUN_NOWAIT);
}

// Nodes without a program are skipped. The others hang up through flush, so their queued lines are
// delivered first, and the wait ends when no door is running.
void DoorFleet::stop_all() {
  for (size_t node = 0; node < nodes_.size(); ++node) {
    if (!doors_->core().node_programs(static_cast<uint16_t>(node)).empty()) hang_up(static_cast<uint16_t>(node));
  }
  run_until([this] { return doors_->running() == 0; });
}

std::string DoorFleet::transcript(uint16_t node) const {
  std::string all;
  for (const std::string& text : nodes_[node].texts) all += text;
  return all;
}

int DoorFleet::count_at_menu() const {
  int count = 0;
  for (const NodeState& node : nodes_) count += node.at_menu;
  return count;
}

// Records the text before on_text is called, so a callback sees the node's state as it is after
// this text.
void DoorFleet::text(uint16_t node, std::string_view bytes) {
  NodeState& state = nodes_[node];
  // 0 means that nothing has arrived yet, so only the first text sets the time; with started_ns it
  // gives the door's start-up time.
  if (state.first_text_ns == 0) state.first_text_ns = uv_hrtime();
  state.texts.emplace_back(bytes);
  // Assigned on every text, so it is true only while the prompt is the last thing sent.
  state.at_menu = bytes == kMenuPrompt;
  // An empty line answers each pause, which takes the caller through the opening pages without the
  // test typing.
  if (options_.walk_to_menu && bytes == kPressEnter) type(node, "");
  if (on_text) on_text(node, bytes);
}

// Unsent lines and a waiting hang-up end with the door they were meant for. The texts stay, so
// transcript still works afterwards.
void DoorFleet::door_ended(uint16_t node, int, int exit_code) {
  NodeState& state = nodes_[node];
  state.at_menu = false;
  state.exit_code = exit_code;
  state.backlog.clear();
  state.hang_up = false;
}

// Recognizes the door by its environment: among this process's children it looks for the one
// started with the data segment of the node's first program. Returns -1 if the node has no program
// or no child matches.
int DoorFleet::door_pid(uint16_t node) const {
  std::vector<int> slots = doors_->core().node_programs(node);
  if (slots.empty()) return -1;
  char segment[8];
  // Four upper-case hex digits with leading zeros, so 0x1A2 is searched for as "01A2". The
  // comparison is exact, so this has to match the form the door was given.
  std::snprintf(segment, sizeof segment, "%04X", doors_->core().data_segment(slots.front()));
  const std::string wanted = std::string(platform::kDataSegmentVariable) + "=" + segment;
  for (int pid : door_pids()) {
    std::ifstream environ("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    // Entries in environ are separated by zero bytes, not newlines.
    for (std::string entry; std::getline(environ, entry, '\0');) {
      if (entry == wanted) return pid;
    }
  }
  return -1;
}

std::vector<int> DoorFleet::door_pids() const {
  std::vector<int> pids;
  const std::string self = std::to_string(getpid());
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return pids;
  while (dirent* entry = readdir(proc)) {
    // atoi gives 0 for names that do not start with a number, such as "self", which drops
    // everything in /proc that is not a process.
    int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    // A process can end between the listing and this read. Its fields are then empty, so the size
    // is tested before any of them is used.
    std::vector<std::string> fields = stat_fields(pid);
    // fields[0] is the state, fields[1] the parent; a zombie has ended.
    if (fields.size() > 1 && fields[1] == self && fields[0] != "Z") pids.push_back(pid);
  }
  closedir(proc);
  return pids;
}

// Reads key by key and skips the rest of each other line: "VmRSS: 1234 kB" gives 1234. Returns -1
// when the process is gone or has no such entry.
long resident_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 20, '\n');
  }
  return -1;
}

double cpu_seconds(int pid) {
  std::vector<std::string> fields = stat_fields(pid);
  // utime and stime are fields 14 and 15 of the line.
  if (fields.size() < 13) return 0;
  // stat_fields starts at field 3, so field n sits at index n - 3: 14 and 15 are 11 and 12, and 13
  // entries are needed. With 100 ticks a second, 150 + 50 ticks are 2.0 seconds.
  long ticks = std::stol(fields[11]) + std::stol(fields[12]);
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// RUSAGE_SELF covers all threads of this process but not its children, so the doors' time is not
// included. 1 s and 500000 µs count as 1.5.
double own_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace testing_support
