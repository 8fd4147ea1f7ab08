// vindel-door-sandbox: the launcher through which the host runs every door.
//
//   vindel-door-sandbox [--rw PATH]... [--rx PATH]... [--ro PATH]... -- PROGRAM ARGS...
//
// Enters a Landlock domain that lets the program read and write the --rw
// paths, read and run the --rx paths and read the --ro paths, and nothing
// else (host/doors/door_sandbox.h), then executes PROGRAM with ARGS, its
// environment and descriptors unchanged. It is the host's own tool, not
// the sysop's: on any failure it writes one line to standard error (the
// sysop's log, through the door's output) and exits with status 126, and
// the door is not run.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/doors/door_sandbox.h"

int main(int argc, char** argv) {
  host::SandboxPolicy policy;
  int program_index = 0;
  std::string error;
  if (!host::parse_sandbox_command(argc, argv, policy, program_index, error)) {
    std::fprintf(stderr, "%s: %s\n", host::kSandboxProgramName, error.c_str());
    return 126;
  }
  error = host::confine_this_process(policy);
  if (!error.empty()) {
    std::fprintf(stderr, "%s: %s\n", host::kSandboxProgramName, error.c_str());
    return 126;
  }
  execvp(argv[program_index], argv + program_index);
  std::fprintf(stderr, "%s: running %s: %s\n", host::kSandboxProgramName, argv[program_index],
               std::strerror(errno));
  return 126;
}
