/*
 * Builds a door's access policy, carries it across an exec as command-line words, and turns it
 * into a Landlock domain on the other side. In the host, choose_door_sandbox() makes a
 * DoorSandbox, whose command_for() puts the launcher and the policy's options before a program's
 * argv. In the launched process, parse_sandbox_command() rebuilds the policy and
 * confine_this_process() applies it, which must happen before the program is executed. The two
 * halves share no state but that command line, so its writer and its parser must change together.
 */
#include "host/doors/door_sandbox.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "host/doors/install_paths.h"
#include "platform/unique_fd.h"

namespace host {

namespace {

// The kernel's Landlock interface (linux/landlock.h), spelled out here so
// that the host builds against older kernel headers and uses what the
// running kernel offers.
#ifndef SYS_landlock_create_ruleset
constexpr long kCreateRuleset = 444;
constexpr long kAddRule = 445;
constexpr long kRestrictSelf = 446;
#else
constexpr long kCreateRuleset = SYS_landlock_create_ruleset;
constexpr long kAddRule = SYS_landlock_add_rule;
constexpr long kRestrictSelf = SYS_landlock_restrict_self;
#endif
constexpr uint32_t kCreateRulesetVersion = 1u << 0;
constexpr int kRulePathBeneath = 1;

constexpr uint64_t kExecute = 1ull << 0;
constexpr uint64_t kWriteFile = 1ull << 1;
constexpr uint64_t kReadFile = 1ull << 2;
constexpr uint64_t kReadDir = 1ull << 3;
// Bits 0 to 12, the thirteen rights of the first ABI.
constexpr uint64_t kAbi1Rights = (1ull << 13) - 1;  // execute .. make symlink
constexpr uint64_t kRefer = 1ull << 13;              // ABI 2
constexpr uint64_t kTruncate = 1ull << 14;           // ABI 3
constexpr uint64_t kIoctlDev = 1ull << 15;           // ABI 5
constexpr uint64_t kResolveUnix = 1ull << 16;        // ABI 9
// The rights the kernel accepts in a rule for something that is no directory; a rule with any
// other right on a file is refused as invalid.
constexpr uint64_t kFileRights = kExecute | kWriteFile | kReadFile | kTruncate | kIoctlDev;

constexpr uint64_t kNetBindTcp = 1ull << 0;     // ABI 4
constexpr uint64_t kNetConnectTcp = 1ull << 1;  // ABI 4

constexpr uint64_t kScopeAbstractUnixSocket = 1ull << 0;  // ABI 6
constexpr uint64_t kScopeSignal = 1ull << 1;              // ABI 6

// Passed to the kernel as raw memory together with its size, so the order and width of the fields
// are fixed. A right named as handled is denied everywhere unless a rule grants it.
struct RulesetAttr {
  uint64_t handled_access_fs;
  uint64_t handled_access_net;
  uint64_t scoped;
};

// Packed because the kernel's struct is: 12 bytes, with no padding after the descriptor.
struct __attribute__((packed)) PathBeneathAttr {
  uint64_t allowed_access;
  int32_t parent_fd;
};

// Asking a kernel to handle a right it does not know makes the ruleset's creation fail, so each
// right is added only from its ABI on. ABI 9 gives bits 0 to 16, 0x1FFFF.
uint64_t handled_fs_rights(int abi) {
  uint64_t rights = kAbi1Rights;
  if (abi >= 2) rights |= kRefer;
  if (abi >= 3) rights |= kTruncate;
  if (abi >= 5) rights |= kIoctlDev;
  if (abi >= 9) rights |= kResolveUnix;
  return rights;
}

std::string with_errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Lets the domain reach `path` with `rights` (cut to what a file may have
// when it is no directory); a path that does not exist is skipped.
std::string allow(int ruleset, const std::string& path, uint64_t rights) {
  // O_PATH only names the file: it needs no read permission on it and does not open a device. The
  // rule stays tied to the file after the descriptor is closed.
  platform::UniqueFd fd(open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return "";
    return with_errno("sandbox: opening " + path);
  }
  struct stat status {};
  if (fstat(fd.get(), &status) != 0) return with_errno("sandbox: reading " + path);
  // Without this cut a file in a read-and-execute list would be refused: execute, read file and
  // read directory (1 + 4 + 8 = 13) become 5 here.
  if (!S_ISDIR(status.st_mode)) rights &= kFileRights;
  PathBeneathAttr rule{rights, fd.get()};
  if (syscall(kAddRule, ruleset, kRulePathBeneath, &rule, 0) != 0) {
    return with_errno("sandbox: allowing " + path);
  }
  return "";
}

// Resolves symlinks and ".." in the part of the path that exists and keeps the rest, so the policy
// does not depend on a later working directory. On an error the path comes back as it was given.
std::string absolute(const std::string& path) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
  return error ? path : resolved.string();
}

}  // namespace

int landlock_abi() {
  // With the version flag, a null attribute and size 0, the call creates no ruleset and returns
  // the ABI number. Any failure counts as no Landlock.
  long abi = syscall(kCreateRuleset, nullptr, 0, kCreateRulesetVersion);
  return abi < 0 ? 0 : static_cast<int>(abi);
}

std::string sandbox_unavailable_reason() {
  int abi = landlock_abi();
  if (abi >= kSandboxLandlockAbi) return "";
  std::string have = abi == 0 ? "has no Landlock (or it is turned off)"
                              : "offers Landlock ABI " + std::to_string(abi);
  return "this kernel " + have + "; confining doors needs Landlock ABI " + std::to_string(kSandboxLandlockAbi) +
         " (Linux 7.1 or later), which keeps them from the host's files, sockets and signals";
}

// Rules only add up: a path under two listed directories gets the rights of both. Every error
// return comes before the domain is entered, so after a non-empty result the process is still
// unconfined and must not go on to run the door.
std::string confine_this_process(const SandboxPolicy& policy) {
  int abi = landlock_abi();
  if (abi < kSandboxLandlockAbi) return "sandbox: " + sandbox_unavailable_reason();
  const uint64_t handled = handled_fs_rights(abi);
  // TCP bind and connect are handled but no rule ever grants them, so both are denied on every
  // port.
  RulesetAttr attr{handled, kNetBindTcp | kNetConnectTcp, kScopeAbstractUnixSocket | kScopeSignal};
  platform::UniqueFd ruleset(static_cast<int>(syscall(kCreateRuleset, &attr, sizeof attr, 0)));
  if (!ruleset.valid()) return with_errno("sandbox: creating the Landlock ruleset");

  // A data directory: everything but reaching the socket files in it.
  for (const std::string& path : policy.read_write) {
    if (std::string error = allow(ruleset.get(), path, handled & ~kResolveUnix); !error.empty()) return error;
  }
  for (const std::string& path : policy.read_execute) {
    if (std::string error = allow(ruleset.get(), path, kExecute | kReadFile | kReadDir); !error.empty()) {
      return error;
    }
  }
  for (const std::string& path : policy.read_only) {
    if (std::string error = allow(ruleset.get(), path, kReadFile | kReadDir); !error.empty()) return error;
  }
  // The kernel lets a process without CAP_SYS_ADMIN enter a domain only once this is set, so it
  // has to come first. Both settings last across exec and cannot be undone.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return with_errno("sandbox: setting no_new_privs");
  if (syscall(kRestrictSelf, ruleset.get(), 0) != 0) return with_errno("sandbox: entering the Landlock domain");
  return "";
}

// Each path follows an option word of its own, so a path that begins with dashes is not taken for
// an option. One data directory /data and the program "door -x" give: launcher --rw /data -- door
// -x.
std::vector<std::string> sandbox_command(const std::string& launcher, const SandboxPolicy& policy,
                                         const std::vector<std::string>& argv) {
  std::vector<std::string> command{launcher};
  auto add = [&command](const char* option, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
      command.emplace_back(option);
      command.push_back(path);
    }
  };
  add("--rw", policy.read_write);
  add("--rx", policy.read_execute);
  add("--ro", policy.read_only);
  command.emplace_back("--");
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

// Adds to `policy` without clearing it, and may leave it partly filled on failure. For launcher
// --rw /data -- door -x, the "--" is at index 3 and program_index becomes 4; words from there on
// are not looked at.
bool parse_sandbox_command(int argc, char** argv, SandboxPolicy& policy, int& program_index, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string_view option = argv[i];
    if (option == "--") {
      if (i + 1 >= argc) break;
      program_index = i + 1;
      return true;
    }
    std::vector<std::string>* paths = option == "--rw"   ? &policy.read_write
                                      : option == "--rx" ? &policy.read_execute
                                      : option == "--ro" ? &policy.read_only
                                                         : nullptr;
    if (paths == nullptr || i + 1 >= argc) {
      error = "unknown option or missing path: " + std::string(option);
      return false;
    }
    // The increment steps over the path, so the loop's next word is an option again.
    paths->emplace_back(argv[++i]);
  }
  error = "no program after \"--\"";
  return false;
}

DoorSandbox DoorSandbox::for_door_command(const std::vector<std::string>& door_command,
                                          const std::string& doors_directory) {
  DoorSandbox sandbox;
  sandbox.enabled_ = true;
  sandbox.launcher_ = (std::filesystem::path(serve_program_path()).parent_path() / kSandboxProgramName).string();
  SandboxPolicy& policy = sandbox.policy_;
  // Starts after the program's own name, which command_for() adds for each program. Words that
  // name nothing on disk, such as plain options, fail stat() and grant nothing.
  for (size_t i = 1; i < door_command.size(); ++i) {
    struct stat status {};
    if (stat(door_command[i].c_str(), &status) != 0) continue;
    if (S_ISDIR(status.st_mode)) policy.read_write.push_back(absolute(door_command[i]));
    if (S_ISREG(status.st_mode)) policy.read_execute.push_back(absolute(door_command[i]));
  }
  policy.read_write.emplace_back("/dev/null");
  policy.read_execute.push_back(absolute(doors_directory));
  // Not every system has all of these; allow() skips the missing ones.
  for (const char* system : {"/usr", "/lib", "/lib64", "/lib32", "/libx32", "/bin", "/sbin"}) {
    policy.read_execute.emplace_back(system);
  }
  // The loader's cache, the time zone, the zero and random devices, and the
  // program's own /proc entry (the launcher opens it as itself, and the
  // door keeps its process id).
  for (const char* system : {"/etc/ld.so.cache", "/etc/localtime", "/dev/zero", "/dev/urandom", "/dev/random", "/proc/self"}) {
    policy.read_only.emplace_back(system);
  }
  return sandbox;
}

std::string DoorSandbox::find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = getenv("PATH");
  std::string directories = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  // "<=" lets a trailing colon count as a last, empty entry, which means the working directory as
  // in a shell: "/usr/bin:" tries /usr/bin and then ".".
  while (start <= directories.size()) {
    size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    std::string candidate = (end == start ? std::string(".") : directories.substr(start, end - start)) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

std::vector<std::string> DoorSandbox::command_for(const std::vector<std::string>& argv) const {
  if (!enabled_ || argv.empty()) return argv;
  // A copy, so that one program's file does not stay allowed for the programs started after it.
  SandboxPolicy policy = policy_;
  policy.read_execute.push_back(absolute(find_program(argv[0])));
  return sandbox_command(launcher_, policy, argv);
}

bool choose_door_sandbox(bool unconfined, const std::vector<std::string>& door_command,
                         const std::string& doors_directory, DoorSandbox& sandbox, std::string& error) {
  // Reset first, so a failure leaves a sandbox that is not enabled and whose command_for() returns
  // argv unchanged. The caller must therefore heed a false result and start no door.
  sandbox = DoorSandbox();
  if (unconfined) return true;
  error = sandbox_unavailable_reason();
  if (!error.empty()) {
    error += " (--no-sandbox runs doors unconfined)";
    return false;
  }
  sandbox = DoorSandbox::for_door_command(door_command, doors_directory);
  return true;
}

}  // namespace host
