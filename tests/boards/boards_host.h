// A `vindel-host serve` with linked boards, for the boards' tests: telnet and
// rlogin on free loopback ports, its own user database and control socket,
// boards added with `vindel-host board add`, and tokens made with their keys.
//
//   BoardsHost served({"--board-nodes", "1"});
//   served.add_board("HUB");
//   RloginTestClient caller(served.rlogin_port, "Ann", served.token("HUB", "Ann"));
#ifndef TALVO_TESTS_BOARDS_BOARDS_HOST_H_
#define TALVO_TESTS_BOARDS_BOARDS_HOST_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/accounts/board_key.h"
#include "host/accounts/board_token.h"
#include "tests/support/run_process.h"
#include "tests/support/temp_data_dir.h"
#include "tests/telnet/host_process.h"

namespace testing_support {

class BoardsHost {
 public:
  // `door` empty: the probe door.
  explicit BoardsHost(std::vector<std::string> options = {}, std::vector<std::string> door = {}) {
    if (door.empty()) door = {build_bin("probe_door")};
    std::vector<std::string> argv = {build_bin("vindel-host"), "serve", "--port", "0", "--rlogin-port", "0",
                                     "--users", users(), "--control", control(), "--idle", "0"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("--");
    argv.insert(argv.end(), door.begin(), door.end());
    host = std::make_unique<HostProcess>(argv);
    port = host->wait_for_port();
    rlogin_port = port_of("rlogin: listening on ");
    EXPECT_GT(rlogin_port, 0) << host->log();
  }

  std::string users() const { return dir.file_path("users.db"); }
  std::string control() const { return dir.file_path("control.sock"); }

  ProcessResult vindel(std::vector<std::string> words) const {
    words.insert(words.begin(), build_bin("vindel-host"));
    return run_process(words, "");
  }
  // `vindel-host board WORDS... --users DB`
  ProcessResult board(std::vector<std::string> words) const {
    words.insert(words.begin(), "board");
    words.insert(words.end(), {"--users", users()});
    return vindel(words);
  }
  // Adds the board and keeps its key.
  void add_board(const std::string& tag) {
    ProcessResult added = board({"add", tag, "--name", tag + " BBS"});
    ASSERT_EQ(added.exit_code, 0) << added.error;
    std::optional<host::BoardKey> key = host::BoardKey::from_base64(added.output);
    ASSERT_TRUE(key) << added.output;
    keys_.insert_or_assign(tag, *key);
  }
  // TAG:UNIXTIME:HMAC for `name`, `offset` seconds from now.
  std::string token(const std::string& tag, const std::string& name, int64_t offset = 0) const {
    return host::make_board_token(keys_.at(tag), tag, static_cast<int64_t>(std::time(nullptr)) + offset, name);
  }
  const host::BoardKey& key(const std::string& tag) const { return keys_.at(tag); }

  TempDataDir dir;
  std::unique_ptr<HostProcess> host;
  int port = -1;
  int rlogin_port = -1;

 private:
  int port_of(const std::string& marker) {
    if (!host->wait_for_log(marker)) return -1;
    const std::string log = host->log();
    size_t at = log.find(" port ", log.find(marker));
    return at == std::string::npos ? -1 : std::atoi(log.c_str() + at + 6);
  }

  std::map<std::string, host::BoardKey> keys_;
};

}  // namespace testing_support

#endif  // TALVO_TESTS_BOARDS_BOARDS_HOST_H_
