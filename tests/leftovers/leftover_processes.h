// The processes that still run a program from one directory, or work in
// one: what the suite's last test, NoProcessLeftBehind, looks for under the
// build directory once every other test has ended.
//
//   for (const RunningProgram& left : programs_running_under("/tmp/build", getpid())) {
//     std::cout << describe(left) << "\n";
//   }
//
// A process counts when its executable (/proc/PID/exe) lies under the
// directory, also when that file has been deleted or replaced since it
// started (a rebuilt program). Processes of another user, whose exe
// cannot be read, and processes that have ended (zombies) do not.
#ifndef TALVO_TESTS_LEFTOVERS_LEFTOVER_PROCESSES_H_
#define TALVO_TESTS_LEFTOVERS_LEFTOVER_PROCESSES_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace leftovers {

struct RunningProgram {
  pid_t pid = -1;
  pid_t parent = -1;
  long seconds = -1;       // how long it has run
  std::string executable;  // as /proc/PID/exe names it
  std::string command;     // its arguments, separated by blanks
};

// Every process but `except` whose executable lies under `directory` (a
// directory named exactly so, not one whose name merely begins the same
// way). Throws std::runtime_error when /proc cannot be read.
std::vector<RunningProgram> programs_running_under(const std::string& directory, pid_t except);

// Every process but `except` whose working directory lies under
// `directory`: a server that a test started there (tests/support/
// postgres_server.h) and never stopped, whatever its program.
std::vector<RunningProgram> programs_working_in(const std::string& directory, pid_t except);

// "pid 12 (parent 1, running 30 s): /build/bin/door, run as: door --hold".
std::string describe(const RunningProgram& program);

}  // namespace leftovers

#endif  // TALVO_TESTS_LEFTOVERS_LEFTOVER_PROCESSES_H_
