// A `vindel-host serve` for end-to-end tests: telnet on a free loopback
// port, a data folder and user database of its own, the probe door unless
// another door is given.
//
//   ServedHost served({"--board-name", "Test Board"});
//   ASSERT_EQ(served.add_user("Ann Example", "a-password").exit_code, 0);
//   TelnetTestClient caller(served.port);
//   EXPECT_TRUE(served.host->wait_for_log("node 1"));
//
// The constructor waits for the host's listening line and fails the test
// (EXPECT) when none comes; port is -1 then.
#ifndef TALVO_TESTS_TELNET_SERVED_HOST_H_
#define TALVO_TESTS_TELNET_SERVED_HOST_H_

#include <memory>
#include <string>
#include <vector>

#include "tests/support/run_process.h"
#include "tests/support/temp_data_dir.h"
#include "tests/telnet/host_process.h"

namespace testing_support {

class ServedHost {
 public:
  // `options` go after serve's own; `door` empty: the probe door.
  explicit ServedHost(const std::vector<std::string>& options, std::vector<std::string> door = {});

  std::string users() const { return dir.file_path("users.db"); }
  // `vindel-host user add NAME` on the host's database, typing `password`.
  ProcessResult add_user(const std::string& name, const std::string& password, bool sysop = false) const;

  TempDataDir dir;
  std::unique_ptr<HostProcess> host;
  int port = -1;
};

}  // namespace testing_support

#endif  // TALVO_TESTS_TELNET_SERVED_HOST_H_
