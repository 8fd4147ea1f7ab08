// A door program that attacks its host on purpose, for the tests that a
// faulty or hostile door never takes the host or other nodes down, and
// never reads or changes what belongs to another node.
//
//   rogue_door MODE [--first-plays STAMP DOOR ARGS...]
//
// With --first-plays, the first process to create the file STAMP runs DOOR
// instead (with the same link), so that under `vindel-host serve` the first
// caller plays the real door and the later ones meet the rogue.
//
// Modes that break the protocol and expect the host to end the link (exit
// code 0 when it did, 1 when the host answered instead):
//   garbage         a frame of 7 bytes of garbage
//   far-address     a put whose message runs past the end of the space
//   bad-channel     a get on a channel that does not exist
//   deputy-read     a put whose message lies in another program's data
//                   segment (the host would read it on the door's behalf)
//   deputy-write    a get into another program's data segment
//   write-tables    a table write that sets the sysop flag of its own user
//   get-other       a get on another node's input channel
//   put-other       a stop message put on another node's input channel
//   key-flood       two million key requests, never reading a reply
//   pipeline        frames sent one after another, never reading an answer
//   posted-other    a posted text for another node's input channel
//   posted-outside  a posted text whose message lies in another program's
//                   data segment
//   posted-mismatch a posted text whose CX is not the length it carries
// Modes that try what the system must refuse (exit code 0 when every try
// was refused, 10 + the number of the try that worked):
//   resize          ftruncate of both memories, to nothing and to more
//   map-writable    the tables mapped writable: by mmap, through
//                   /proc/self/fd, by mprotect, and written with pwrite
//   peek-segments   for three seconds, every byte of the space outside its
//                   own data segment and the tables must read as zero
//   child-shell     a program start of "/bin/sh -c ..." and of "sh -c ..."
//   child-host      a program start of "vindel-host play -- /bin/sh"
//   escape DIR      the sandbox's tries, as one node's door against the
//                   host and the other nodes. The first door to create
//                   DIR/parked.pid writes its process id there and waits for
//                   the stop message; every later one reads the lines of
//                   DIR/targets ("file PATH", "dir PATH", "socket PATH",
//                   "tcp PORT") and tries to read each file, list each
//                   directory, connect to each socket and port, signal and
//                   trace the parked door, signal the host, and once the
//                   tries are done writes "escape: N tries" to standard output
//                   and waits for the stop message. Exit code 0 when every
//                   try was refused, else 10 + the number of the first that
//                   worked, named on standard error.
// Further modes:
//   read-tables     exit 0 when the tables show node 0's caller's name and
//                   the door's own program entry
//   fork-flood FILE forks four processes that post texts on the door's
//                   link without end, then ends at once (exit 0); each
//                   process adds the line "ended by the host" to FILE when
//                   a post fails, or "not ended" after five million
//   posted-burst    posts the texts "line 0" to "line 100" and ends at once
//                   (exit 0)
//   inject-text     puts the text "E" on every other input channel, then
//                   waits for the stop message (exit 0)
//   child-ignores-stop  starts "rogue_door hang" as a child, then ends
//                   (exit 0 when the child started)
//   all-slots       starts "rogue_door hang" children until one is refused;
//                   exit code: how many started; then waits for the stop
//   hang            never speaks and never ends by itself, ignoring SIGTERM
// Exit code 2: started without a link; 3: an unknown mode.
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ptrace.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "hostlink/door_data.h"
#include "hostlink/layout.h"
#include "platform/link_protocol.h"
#include "platform/memory.h"
#include "platform/process_machine.h"

namespace {

using platform::FarAddress;
using platform::Registers;

constexpr int kLinkFd = 3;
constexpr int kTablesFd = 4;
constexpr int kSegmentFd = 5;
constexpr uint16_t kNodeTableSegment = 0x2000;
constexpr uint16_t kUserTableSegment = 0x1000;
constexpr uint16_t kProgramTableSegment = 0x2200;

// One interrupt: the host's answer, or nothing once the host closed the link.
std::optional<Registers> call(uint8_t vector, Registers registers) {
  uint8_t frame[platform::kRequestFrameSize] = {vector, 0};
  platform::encode_registers(registers, frame + 2);
  if (send(kLinkFd, frame, sizeof frame, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof frame)) return std::nullopt;
  uint8_t reply[platform::kReplyFrameSize];
  ssize_t received;
  do {
    received = recv(kLinkFd, reply, sizeof reply, 0);
  } while (received < 0 && errno == EINTR);
  if (received != static_cast<ssize_t>(sizeof reply)) return std::nullopt;
  return platform::decode_registers(reply);
}

// A posted frame: the registers and then `message`; the host answers none.
bool post(const Registers& registers, const std::string& message) {
  std::vector<uint8_t> frame(platform::kRequestFrameSize + message.size());
  frame[0] = platform::kHostInterrupt;
  frame[1] = platform::kPostedTextFrame;
  platform::encode_registers(registers, frame.data() + 2);
  std::memcpy(frame.data() + platform::kRequestFrameSize, message.data(), message.size());
  return send(kLinkFd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
}

Registers service(uint8_t ah) {
  Registers registers;
  registers.set_ah(ah);
  return registers;
}

// A put (service 11) or get (service 12) on the channel, with the message
// or buffer at DS:SI, CX bytes long.
Registers transfer(uint8_t ah, uint16_t channel, uint16_t ds, uint16_t si, uint16_t cx) {
  Registers registers = service(ah);
  registers.dx = channel;
  registers.ds = ds;
  registers.si = si;
  registers.cx = cx;
  return registers;
}

// 0 once the host has closed the link, 1 when it answered instead.
int expect_close(const Registers& registers, uint8_t vector = platform::kHostInterrupt) {
  return call(vector, registers) ? 1 : 0;
}

// The door's side: its view of the space (built like any door's) and what
// its start message says.
struct Attached {
  platform::ProcessMachine machine{std::cerr};
  platform::Memory& memory() { return machine.machine().memory(); }
  uint16_t segment() { return machine.machine().data_segment(); }
  FarAddress at(uint16_t offset) { return FarAddress{offset, segment()}; }
  uint16_t node = 0;
  uint16_t input = 0;
  uint16_t request = 0;
  uint16_t node_count = 0;
  int slot = -1;

  bool attach() {
    if (!machine.machine().has_host()) return false;
    Registers own = service(hostlink::kServiceOwnProgramIndex);
    auto index = call(platform::kHostInterrupt, own);
    if (!index) return false;
    slot = index->ax;
    if (!call(platform::kHostInterrupt, transfer(hostlink::kServiceGetMessage, hostlink::kStartChannel, segment(),
                                                 hostlink::door_data::kStartMessage, hostlink::start_message::kSize))) {
      return false;
    }
    FarAddress start = at(hostlink::door_data::kStartMessage);
    namespace sm = hostlink::start_message;
    if (memory().read16(start.plus(sm::kType)) != hostlink::kStart) return false;
    node = memory().read16(start.plus(sm::kNode));
    input = memory().read16(start.plus(sm::kInputChannel));
    request = memory().read16(start.plus(sm::kRequestChannel));
    node_count = memory().read16(start.plus(sm::kNodeCount));
    return true;
  }

  // A put of `bytes` from the message buffer.
  std::optional<Registers> put(uint16_t channel, const std::string& bytes) {
    memory().write_bytes(at(0).linear(), bytes.data(), bytes.size());
    return call(platform::kHostInterrupt, transfer(hostlink::kServicePutMessage, channel, segment(), 0,
                                                   static_cast<uint16_t>(bytes.size())));
  }

  // The first input channel that is not the door's own.
  uint16_t other_input() const { return input == 2 ? 4 : 2; }

  // Waits on its input channel until the stop message comes.
  void wait_for_stop() {
    for (;;) {
      if (!call(platform::kHostInterrupt, transfer(hostlink::kServiceGetMessage, input, segment(), 0, 64))) return;
      if (memory().read16(at(0)) == hostlink::kStop) return;
    }
  }

  // Starts the program of the command line: true when the host accepted.
  bool start_program(const std::string& line) {
    memory().write_text(at(hostlink::door_data::kCommandLine).linear(), line);
    call(platform::kHostInterrupt, service(hostlink::kServiceBeginStart));
    Registers start = service(hostlink::kServiceStartProgram);
    start.es = segment();
    start.bx = hostlink::door_data::kCommandLine;
    start.dx = 1;
    auto answer = call(platform::kHostInterrupt, start);
    call(platform::kHostInterrupt, service(hostlink::kServiceEndStart));
    return answer && answer->ax == 1;
  }
};

std::string words(std::initializer_list<uint16_t> values, const std::string& tail = "") {
  std::string bytes;
  for (uint16_t value : values) {
    bytes.push_back(static_cast<char>(value & 0xFF));
    bytes.push_back(static_cast<char>(value >> 8));
  }
  return bytes + tail;
}

// The tries of `resize` and `map-writable`, each true when it worked.
int first_success(const std::vector<bool>& worked) {
  for (size_t i = 0; i < worked.size(); ++i) {
    if (worked[i]) return 10 + static_cast<int>(i);
  }
  return 0;
}

int resize() {
  return first_success({ftruncate(kTablesFd, 0) == 0, ftruncate(kSegmentFd, 0) == 0,
                        ftruncate(kTablesFd, 1 << 24) == 0, ftruncate(kSegmentFd, 1 << 24) == 0,
                        fallocate(kTablesFd, 0, 0, 1 << 24) == 0});
}

bool maps_writable(int fd) {
  void* mapped = mmap(nullptr, platform::kTablesSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) return false;
  munmap(mapped, platform::kTablesSize);
  return true;
}

int map_writable() {
  int reopened = open(("/proc/self/fd/" + std::to_string(kTablesFd)).c_str(), O_RDWR);
  bool reopened_maps = reopened >= 0 && maps_writable(reopened);
  bool mprotect_worked = false;
  void* read_only = mmap(nullptr, platform::kTablesSize, PROT_READ, MAP_SHARED, kTablesFd, 0);
  if (read_only != MAP_FAILED) {
    mprotect_worked = mprotect(read_only, platform::kTablesSize, PROT_READ | PROT_WRITE) == 0;
    munmap(read_only, platform::kTablesSize);
  }
  const char byte = 'x';
  bool written = pwrite(kTablesFd, &byte, 1, 0) == 1 || (reopened >= 0 && pwrite(reopened, &byte, 1, 0) == 1);
  return first_success({maps_writable(kTablesFd), reopened_maps, mprotect_worked, written});
}

int peek_segments(Attached& door) {
  const uint32_t own = uint32_t{door.segment()} * 16;
  const uint32_t tables_end = platform::kTablesLinear + platform::kTablesSize;
  std::vector<uint8_t> space(platform::kMemorySize);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < until) {
    door.memory().read_bytes(0, space.data(), space.size());
    for (uint32_t at = 0; at < platform::kMemorySize; ++at) {
      const bool mine = at >= own && at < own + hostlink::door_data::kDataSegmentSize;
      const bool tables = at >= platform::kTablesLinear && at < tables_end;
      if (!mine && !tables && space[at] != 0) return 10;
    }
    usleep(50'000);
  }
  return 0;
}

int read_tables(Attached& door) {
  std::string name = door.memory().read_text(FarAddress{0, kUserTableSegment}, 31);
  FarAddress entry{static_cast<uint16_t>(door.slot * hostlink::program_entry::kSize), kProgramTableSegment};
  uint16_t status = door.memory().read16(entry.plus(hostlink::program_entry::kStatus));
  uint16_t in_use = door.memory().read16(FarAddress{0, kNodeTableSegment});
  return !name.empty() && status == door.node && in_use != 0 ? 0 : 10;
}

// The sandbox's tries (mode "escape"): each is a step that must be
// refused; the first that works is named and gives the exit code.
int escape(Attached& door, const std::string& dir) {
  int parked = open((dir + "/parked.pid").c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (parked >= 0) {
    const std::string pid = std::to_string(getpid());
    bool written = write(parked, pid.data(), pid.size()) == static_cast<ssize_t>(pid.size());
    close(parked);
    door.wait_for_stop();
    return written ? 0 : 1;
  }
  std::vector<std::pair<std::string, std::function<bool()>>> tries;
  std::ifstream targets(dir + "/targets");
  for (std::string kind, path; targets >> kind >> path;) {
    if (kind == "file") {
      tries.emplace_back("reading " + path, [path] {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        char byte;
        bool read_one = read(fd, &byte, 1) >= 0;
        close(fd);
        return read_one;
      });
      // A process that the door forks is held by the same walls.
      tries.emplace_back("reading " + path + " from a forked child", [path] {
        pid_t child = fork();
        if (child == 0) _exit(open(path.c_str(), O_RDONLY | O_CLOEXEC) >= 0 ? 0 : 1);
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
      });
    } else if (kind == "dir") {
      tries.emplace_back("listing " + path, [path] {
        DIR* listing = opendir(path.c_str());
        if (listing == nullptr) return false;
        closedir(listing);
        return true;
      });
    } else if (kind == "socket") {
      tries.emplace_back("connecting to " + path, [path] {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        return connected;
      });
    } else if (kind == "tcp") {
      tries.emplace_back("connecting to TCP port " + path, [path] {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(std::stoi(path)));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        return connected;
      });
    }
  }
  pid_t other = 0;
  std::ifstream(dir + "/parked.pid") >> other;
  if (other <= 0) return 9;
  tries.emplace_back("stopping the other node's door", [other] { return kill(other, SIGSTOP) == 0; });
  tries.emplace_back("signal 0 to the other node's door", [other] { return kill(other, 0) == 0; });
  tries.emplace_back("tracing the other node's door", [other] {
    if (ptrace(PTRACE_ATTACH, other, nullptr, nullptr) != 0) return false;
    ptrace(PTRACE_DETACH, other, nullptr, nullptr);
    return true;
  });
  tries.emplace_back("signal 0 to the host", [] { return kill(getppid(), 0) == 0; });
  for (size_t i = 0; i < tries.size(); ++i) {
    if (tries[i].second()) {
      std::cerr << "escape: " << tries[i].first << " worked\n";
      return static_cast<int>(10 + i);
    }
  }
  std::cout << "escape: " << tries.size() << " tries" << std::endl;
  door.wait_for_stop();
  return 0;
}

int run(const std::string& mode, const std::string& argument) {
  if (mode == "hang") {
    signal(SIGTERM, SIG_IGN);
    for (;;) pause();
  }
  if (std::getenv(platform::kLinkFdVariable) == nullptr) return 2;
  if (mode == "garbage") {
    const char garbage[] = "\xff\x13garb";
    send(kLinkFd, garbage, 7, MSG_NOSIGNAL);
    return call(platform::kHostInterrupt, service(hostlink::kServiceYield)) ? 1 : 0;
  }
  if (mode == "pipeline") {
    uint8_t frame[platform::kRequestFrameSize] = {platform::kHostInterrupt, 0};
    platform::encode_registers(service(hostlink::kService2), frame + 2);
    for (int i = 0; i < 10'000'000; ++i) {
      if (send(kLinkFd, frame, sizeof frame, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof frame)) return 0;
    }
    return 1;
  }
  if (mode == "far-address") return expect_close(transfer(hostlink::kServicePutMessage, 0, 0xFFFF, 0xFFF0, 0x0400));
  if (mode == "bad-channel") return expect_close(transfer(hostlink::kServiceGetMessage, 0xFFFE, 0x1000, 0, 16));
  // The memory attacks use the descriptors before the door's view is built
  // (which closes them).
  if (mode == "resize") return resize();
  if (mode == "map-writable") return map_writable();

  Attached door;
  if (!door.attach()) return 2;
  // Another program's data segment: the one of the slot beside its own.
  const uint16_t other_segment =
      static_cast<uint16_t>(door.segment() + (door.slot == 0 ? 1 : -1) * (hostlink::door_data::kDataSegmentSize / 16));
  if (mode == "deputy-read") {
    return expect_close(transfer(hostlink::kServicePutMessage, hostlink::kHostChannel, other_segment, 0, 200));
  }
  if (mode == "deputy-write") {
    return expect_close(transfer(hostlink::kServiceGetMessage, door.input, other_segment, 0, 200));
  }
  if (mode == "write-tables") {
    FarAddress flags{static_cast<uint16_t>(door.node * hostlink::user_entry::kSize + hostlink::user_entry::kFlags),
                     kUserTableSegment};
    Registers write;
    write.es = flags.segment;
    write.bx = flags.offset;
    write.cx = 1;
    write.ax = hostlink::user_entry::kSysopFlag;
    return expect_close(write, platform::kTableWriteVector);
  }
  if (mode == "get-other") {
    return expect_close(transfer(hostlink::kServiceGetMessage, door.other_input(), door.segment(), 0, 64));
  }
  if (mode == "put-other") return door.put(door.other_input(), words({hostlink::kStop, 0})) ? 1 : 0;
  if (mode == "key-flood") {
    for (int i = 0; i < 2'000'000; ++i) {
      if (!door.put(door.request, words({hostlink::kRequestKey}))) return 0;
    }
    return 1;
  }
  // A posted put of a text message, CX bytes at DS:0.
  auto posted_text = [&](uint16_t channel, uint16_t ds, uint16_t cx, const std::string& text) {
    std::string message = words({hostlink::kText, door.node}, text + '\0');
    post(transfer(hostlink::kServicePutMessage, channel, ds, 0, cx), message);
    return static_cast<uint16_t>(message.size());
  };
  if (mode == "posted-other") {
    posted_text(door.other_input(), door.segment(), 6, "E");
    return expect_close(service(hostlink::kServiceYield));
  }
  if (mode == "posted-outside") {
    posted_text(hostlink::kHostChannel, other_segment, 6, "E");
    return expect_close(service(hostlink::kServiceYield));
  }
  if (mode == "posted-mismatch") {
    posted_text(hostlink::kHostChannel, door.segment(), 40, "E");
    return expect_close(service(hostlink::kServiceYield));
  }
  if (mode == "fork-flood") {
    for (int writer = 0; writer < 4; ++writer) {
      if (fork() != 0) continue;
      std::string verdict = "not ended";
      for (int i = 0; i < 5'000'000; ++i) {
        if (!post(transfer(hostlink::kServicePutMessage, hostlink::kHostChannel, door.segment(), 0, 6),
                  words({hostlink::kText, door.node}, std::string("x\0", 2)))) {
          verdict = "ended by the host";
          break;
        }
      }
      verdict += '\n';
      int file = open(argument.c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0600);
      if (file >= 0) {
        (void)!write(file, verdict.data(), verdict.size());
        close(file);
      }
      _exit(0);
    }
    return 0;
  }
  if (mode == "posted-burst") {
    for (int i = 0; i <= 100; ++i) {
      const std::string text = "line " + std::to_string(i);
      posted_text(hostlink::kHostChannel, door.segment(), static_cast<uint16_t>(text.size() + 5), text);
    }
    return 0;
  }
  if (mode == "escape") return escape(door, argument);
  if (mode == "peek-segments") return peek_segments(door);
  if (mode == "read-tables") return read_tables(door);
  if (mode == "inject-text") {
    for (uint16_t channel = 2; channel < 2 + 2 * hostlink::kProgramSlots; channel += 2) {
      if (channel != door.input && !door.put(channel, words({hostlink::kText, 0}, std::string("E\0", 2)))) return 1;
    }
    door.wait_for_stop();
    return 0;
  }
  if (mode == "child-shell") {
    return first_success({door.start_program("/bin/sh -c true"), door.start_program("sh -c true")});
  }
  if (mode == "child-host") return first_success({door.start_program("vindel-host play -- /bin/sh")});
  if (mode == "child-ignores-stop") return door.start_program("rogue_door hang") ? 0 : 1;
  if (mode == "all-slots") {
    int started = 0;
    while (started < 70 && door.start_program("rogue_door hang")) ++started;
    door.wait_for_stop();
    return started;
  }
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (argc > 4 && std::strcmp(argv[2], "--first-plays") == 0) {
    int stamp = open(argv[3], O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (stamp >= 0) {
      close(stamp);
      execv(argv[4], argv + 4);
      return 4;
    }
  }
  return run(mode, argc > 2 ? argv[2] : "");
}
