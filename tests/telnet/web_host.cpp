/*
 * Starts a host process around the probe door and learns from its log which web port it got.
 */
#include "tests/telnet/web_host.h"

#include <cstdlib>

namespace testing_support {

std::unique_ptr<HostProcess> serve_web(const TempDataDir& dir, std::vector<std::string> options) {
  std::vector<std::string> argv = {build_bin("vindel-host"), "serve", "--port", "0", "--web-port", "0",
                                   "--users", dir.file_path("users.db")};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"--", build_bin("probe_door")});
  return std::make_unique<HostProcess>(argv);
}

int web_port_of(HostProcess& host) {
  if (!host.wait_for_log("web: listening on ")) return -1;
  std::string log = host.log();
  size_t at = log.find(" port ", log.find("web: listening on "));
  // Skips the six characters of " port ", so that atoi begins at the digits and stops behind them.
  return at == std::string::npos ? -1 : std::atoi(log.c_str() + at + 6);
}

}  // namespace testing_support
