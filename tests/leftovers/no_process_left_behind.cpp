// no_process_left_behind BUILD_DIR: the suite's last test. Once every
// other test has ended (CTest runs it as the cleanup of the fixture that
// they all require), no process may still run a program of the build
// directory (a door that outlived its killed host, a child that a test
// never ended), nor work in BUILD_DIR/test-postgres, where the tests'
// PostgreSQL servers keep their files (tests/support/postgres_server.h).
// It lists those that do and fails.
//
// A process that is ending as the check begins (a door sent SIGKILL a
// moment ago) is given kSettleMs to go; only what still runs then counts.
#include <unistd.h>

#include <chrono>
#include <exception>
#include <iostream>
#include <thread>

#include "tests/leftovers/leftover_processes.h"

namespace {

constexpr int kSettleMs = 3000;
constexpr int kPollMs = 100;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: no_process_left_behind BUILD_DIR\n";
    return 2;
  }
  const std::string build_dir = argv[1];
  auto still_there = [&] {
    std::vector<leftovers::RunningProgram> left = leftovers::programs_running_under(build_dir, getpid());
    for (leftovers::RunningProgram& server : leftovers::programs_working_in(build_dir + "/test-postgres", getpid())) {
      left.push_back(std::move(server));
    }
    return left;
  };
  try {
    std::vector<leftovers::RunningProgram> left = still_there();
    for (int waited = 0; !left.empty() && waited < kSettleMs; waited += kPollMs) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
      left = still_there();
    }
    if (left.empty()) {
      std::cout << "no process of " << build_dir << " is running\n";
      return 0;
    }
    std::cerr << left.size() << (left.size() == 1 ? " process" : " processes") << " of " << build_dir
              << " still running after the tests (a test ended a host or a helper without what it started):\n";
    for (const leftovers::RunningProgram& program : left) std::cerr << "  " << leftovers::describe(program) << "\n";
    return 1;
  } catch (const std::exception& failure) {
    std::cerr << "no_process_left_behind: " << failure.what() << "\n";
    return 2;
  }
}
