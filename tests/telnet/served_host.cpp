/*
 * Runs the real host binary as a child process and adds users by running it again on the same
 * database file. Port 0 lets the system pick a free port, so the number must be read back from the
 * host.
 */
#include "tests/telnet/served_host.h"

#include <gtest/gtest.h>

namespace testing_support {

ServedHost::ServedHost(const std::vector<std::string>& options, std::vector<std::string> door) {
  if (door.empty()) door = {build_bin("probe_door")};
  std::vector<std::string> argv = {build_bin("vindel-host"), "serve", "--port", "0", "--users", users()};
  // The extra options have to stand before the "--", as what follows it is the door's command
  // line.
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back("--");
  argv.insert(argv.end(), door.begin(), door.end());
  host = std::make_unique<HostProcess>(argv);
  port = host->wait_for_port();
  EXPECT_GT(port, 0) << host->log();
}

ProcessResult ServedHost::add_user(const std::string& name, const std::string& password, bool sysop) const {
  std::vector<std::string> argv = {build_bin("vindel-host"), "user", "add", name, "--users", users()};
  if (sysop) argv.push_back("--sysop");
  return run_process(argv, password + "\n");
}

}  // namespace testing_support
