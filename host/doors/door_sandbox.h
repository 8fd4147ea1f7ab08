// The confinement of every door and of every program it starts, by the
// kernel's Landlock.
//
// A confined door may read and write its data directories, read and run
// the doors directory, its own program, the files its command names and
// the system's libraries, and read a few system files that the C library
// wants (the loader's cache, the time zone, the zero and random devices,
// its own /proc entry: a process it forks has none). It reaches
// nothing else: not the accounts database, the host key, the log, the
// configuration, the control socket or the runtime directory. It opens no
// TCP connection and binds no TCP port, connects to no socket file and to
// no abstract socket made outside its own domain, and signals or traces
// no process outside it: only its own node's program and what that
// program forks, never the host or another node's door.
//
// The host confines a door by running it through the sandbox launcher
// (vindel-door-sandbox, beside vindel-host-serve): the launcher sets
// no_new_privs, enters a Landlock domain of the policy and then executes
// the door. A program that the door forks stays in that domain; a program
// that the door starts through the host gets a launcher and a domain of
// its own with the node's policy.
//
//   DoorSandbox sandbox = DoorSandbox::for_door_command(door_command);
//   std::vector<std::string> argv = sandbox.command_for(program_argv);
//   // ... spawn argv instead of program_argv
//
// The kernel must offer Landlock ABI 9 (Linux 7.1): ABI 6 brings the
// signal and abstract-socket scopes, ABI 9 the refusal of socket files.
// unavailable_reason() says what is missing on an older kernel; the
// front ends then refuse to start doors unless the sysop turns the
// sandbox off.
#ifndef TALVO_HOST_DOORS_DOOR_SANDBOX_H_
#define TALVO_HOST_DOORS_DOOR_SANDBOX_H_

#include <string>
#include <vector>

namespace host {

// The file name of the launcher, in the same directory as the serve
// program (install_paths.h).
inline constexpr const char* kSandboxProgramName = "vindel-door-sandbox";

// The lowest Landlock ABI that confines a door fully.
inline constexpr int kSandboxLandlockAbi = 9;

// What a confined program may reach: absolute paths, directories or files.
struct SandboxPolicy {
  std::vector<std::string> read_write;    // the door's data
  std::vector<std::string> read_execute;  // the doors directory, programs, libraries
  std::vector<std::string> read_only;     // system files
};

// The kernel's Landlock ABI version, 0 when it has none (or it is off).
int landlock_abi();

// Why this kernel cannot confine doors, or "" when it can.
std::string sandbox_unavailable_reason();

// Confines the calling process by `policy`, for good. Returns "" or what
// failed. Paths that do not exist are skipped.
std::string confine_this_process(const SandboxPolicy& policy);

// The launcher's command line: options for the policy, then "--" and the
// program's own argv. parse_sandbox_command() reads it back; false with
// the reason in `error` for a command line that is not one.
std::vector<std::string> sandbox_command(const std::string& launcher, const SandboxPolicy& policy,
                                         const std::vector<std::string>& argv);
bool parse_sandbox_command(int argc, char** argv, SandboxPolicy& policy, int& program_index,
                           std::string& error);

// How the host confines the doors of one front end.
class DoorSandbox {
 public:
  // No confinement (`--no-sandbox`).
  DoorSandbox() = default;
  // The policy for doors started by `door_command` (the sysop's command,
  // never a door's): every argument that names a directory is a data
  // directory (read and write), every one that names a regular file may
  // be read and run (a door that runs another program, or reads a file of
  // its own); `doors_directory` is read and run. Relative paths are taken
  // from the working directory.
  static DoorSandbox for_door_command(const std::vector<std::string>& door_command,
                                      const std::string& doors_directory);

  bool enabled() const { return enabled_; }
  const SandboxPolicy& policy() const { return policy_; }
  // The program that running `name` runs: `name` itself when it holds a
  // '/', else the first match on PATH ("" for none).
  static std::string find_program(const std::string& name);
  // `argv` as the launcher runs it (argv itself when not enabled); its
  // program file is added to what may be run.
  std::vector<std::string> command_for(const std::vector<std::string>& argv) const;

 private:
  bool enabled_ = false;
  std::string launcher_;
  SandboxPolicy policy_;
};

// The sandbox of a front end's doors: confined unless `unconfined` (the
// sysop's --no-sandbox). False, with the reason in `error`, when doors
// must be confined and this kernel cannot confine them.
bool choose_door_sandbox(bool unconfined, const std::vector<std::string>& door_command,
                         const std::string& doors_directory, DoorSandbox& sandbox, std::string& error);

// The sysop's warning for doors that run unconfined.
inline constexpr const char* kUnconfinedWarning =
    "--no-sandbox: doors run unconfined, with the host's own access to its files, sockets and processes";

}  // namespace host

#endif  // TALVO_HOST_DOORS_DOOR_SANDBOX_H_
