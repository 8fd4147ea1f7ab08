// Runs a program to its end with the given standard input; collects its
// standard output, standard error and exit code. For end-to-end tests.
#ifndef TALVO_TESTS_SUPPORT_RUN_PROCESS_H_
#define TALVO_TESTS_SUPPORT_RUN_PROCESS_H_

#include <map>
#include <string>
#include <vector>

namespace testing_support {

// The build directory under test ($TALVO_BUILD_DIR, set by CTest; else
// "build"), and the path of one of its programs.
std::string build_dir();
std::string build_bin(const std::string& name);

struct ProcessResult {
  int exit_code = -1;  // 128 + signal when a signal ended it
  std::string output;
  std::string error;
};

// `environment` entries are added to (or replace) the test's own.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                          const std::map<std::string, std::string>& environment = {});

}  // namespace testing_support

#endif  // TALVO_TESTS_SUPPORT_RUN_PROCESS_H_
