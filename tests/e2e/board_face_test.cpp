// The board's face through `vindel-host serve` and telnet callers, byte for
// byte: the greeting's line (--board-name, also as a key of the
// configuration file), the welcome and goodbye screens (--welcome,
// --goodbye) for ANSI and plain callers in each charset, and the screen
// files and names that stop the start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_process.h"
#include "tests/support/temp_data_dir.h"
#include "tests/telnet/host_process.h"
#include "tests/telnet/served_host.h"
#include "tests/telnet/telnet_test_client.h"

namespace {

using testing_support::build_bin;
using testing_support::run_process;
using testing_support::TelnetTestClient;
using testing_support::TempDataDir;

constexpr const char* kPassword = "face-pw-1";

// A served host with the probe door and an account for Ann Example.
class FaceHost : public testing_support::ServedHost {
 public:
  explicit FaceHost(const std::vector<std::string>& options) : ServedHost(options) {
    EXPECT_EQ(add_user("Ann Example", kPassword).exit_code, 0);
  }

  // True once the log holds `text` `times` times.
  bool wait_for_log_count(const std::string& text, size_t times) {
    for (int i = 0; i < 200; ++i) {
      const std::string log = host->log();
      size_t count = 0;
      for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
      if (count >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

// The greeting up to the name prompt.
std::string greeting_of(const std::vector<std::string>& options) {
  FaceHost served(options);
  TelnetTestClient caller(served.port);
  EXPECT_TRUE(caller.wait_for("Name: ")) << caller.pending() << served.host->log();
  return caller.take();
}

TEST(BoardFace, TheGreetingShowsTheBoardNameAsPrintableTextOfAtMost60Bytes) {
  TempDataDir dir;
  dir.write_file("serve.toml", "board-name = \"From The File\"\n");
  struct Case {
    std::vector<std::string> options;
    std::string greeting;
  };
  const Case cases[] = {
      {{"--board-name", "The Quiet Harbour"}, "\r\nThe Quiet Harbour\r\n\r\nName: "},
      // Control characters go; a character beyond ASCII shows as one '?'.
      {{"--board-name", "  Caf\xc3\xa9 \x1b[5mNoir\r\n  "}, "\r\nCaf? [5mNoir\r\n\r\nName: "},
      {{"--board-name", std::string(59, 'x') + " yz"}, "\r\n" + std::string(59, 'x') + "\r\n\r\nName: "},
      {{"--config", dir.file_path("serve.toml")}, "\r\nFrom The File\r\n\r\nName: "},
  };
  for (const Case& each : cases) EXPECT_EQ(greeting_of(each.options), each.greeting) << each.options[1];
}

// Code page 437 art: box corners and lines, a shade, a pound sign.
const std::string kWelcomeAnsi = "\x1b[1;36m\xc9\xcd\xbb\r\n\xba Hi \xba\x1b[0m\r\n";
const std::string kWelcomePlain = "+-+\n| Hi |\xb0\n";
// No line end of its own; the end-of-file mark and what an art editor
// keeps behind it are no part of the screen.
const std::string kGoodbyeAnsi = std::string("\x1b[35mFarewell \x9c\x1b[0m\x1a") + "SAUCE00 trailer";
const std::string kGoodbyePlain = "Farewell \x9c\r\n";

TEST(BoardFace, TheWelcomeAndGoodbyeScreensComeInTheCallersCharset) {
  TempDataDir screens;
  screens.write_file("welcome.ans", kWelcomeAnsi);
  screens.write_file("welcome.asc", kWelcomePlain);
  screens.write_file("goodbye.ans", kGoodbyeAnsi);
  screens.write_file("goodbye.asc", kGoodbyePlain);
  FaceHost served({"--welcome", screens.file_path("welcome"), "--goodbye", screens.file_path("goodbye")});
  struct Case {
    std::string ansi_key;
    std::string charset_key;
    std::string welcome;
    std::string goodbye;
  };
  const Case cases[] = {
      {"y", "c", kWelcomeAnsi, "\x1b[35mFarewell \x9c\x1b[0m\r\n"},
      {"y", "u",
       "\x1b[1;36m\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97\r\n\xe2\x95\x91 Hi \xe2\x95\x91\x1b[0m\r\n",
       "\x1b[35mFarewell \xc2\xa3\x1b[0m\r\n"},
      {"n", "c", "+-+\r\n| Hi |\xb0\r\n", kGoodbyePlain},
      {"n", "u", "+-+\r\n| Hi |\xe2\x96\x91\r\n", "Farewell \xc2\xa3\r\n"},
  };
  size_t calls = 0;
  for (const Case& each : cases) {
    const std::string what = each.ansi_key + each.charset_key;
    TelnetTestClient caller(served.port);
    ASSERT_TRUE(caller.wait_for("Name: ")) << what;
    caller.send_line("Ann Example");
    ASSERT_TRUE(caller.wait_for("Password: ")) << what;
    caller.send_line(kPassword);
    ASSERT_TRUE(caller.wait_for("Use ANSI colour (Y/N) [", 60000)) << what << caller.pending();
    caller.send_raw(each.ansi_key);  // one key each, no Enter
    ASSERT_TRUE(caller.wait_for("(C/U) [")) << what << caller.pending();
    caller.take();
    caller.send_raw(each.charset_key);
    ASSERT_TRUE(caller.wait_for("probe ready")) << what << caller.pending();
    EXPECT_EQ(caller.take(), each.charset_key + "\r\n" + each.welcome + "You are on node 1.\r\nprobe ready") << what;
    caller.send_line("quit");
    ASSERT_TRUE(caller.wait_closed()) << what;
    EXPECT_EQ(caller.take(), "quit\r\n\r\nGoodbye, Ann Example. Thanks for calling.\r\n" + each.goodbye) << what;
    ASSERT_TRUE(served.wait_for_log_count("node 1 is free", ++calls)) << what;
  }
  // The host that ends a call shows the goodbye too.
  TelnetTestClient last(served.port);
  ASSERT_EQ(testing_support::log_in(last, "Ann Example", kPassword), "");  // plain, CP437
  ASSERT_TRUE(last.wait_for("probe ready")) << last.pending();
  last.take();
  EXPECT_EQ(served.host->stop(SIGTERM), 0);
  ASSERT_TRUE(last.wait_closed());
  EXPECT_EQ(last.take(), "\r\nThe host is going down. Goodbye.\r\n" + kGoodbyePlain);
}

TEST(BoardFace, AScreenThatCannotBeReadOrANameWithNothingPrintableStopsTheStart) {
  TempDataDir dir;
  const std::string half = dir.file_path("half");
  const std::string gone = dir.file_path("gone");
  const std::string big = dir.file_path("big");
  const std::string odd = dir.file_path("odd");
  dir.write_file("half.ans", "only the ANSI one");
  dir.write_file("big.ans", "fine");
  dir.write_file("big.asc", std::string(64 * 1024 + 1, 'x'));
  ASSERT_EQ(mkdir((odd + ".ans").c_str(), 0700), 0);
  dir.write_file("odd.asc", "fine");
  dir.write_file("serve.toml", "goodbye = \"" + gone + "\"\n");
  struct Case {
    std::vector<std::string> options;
    std::string said;
  };
  const Case cases[] = {
      {{"--welcome", half}, "--welcome: no file " + half + ".asc"},
      {{"--goodbye", gone}, "--goodbye: no file " + gone + ".ans"},
      {{"--welcome", big}, big + ".asc has 65537 bytes; a screen holds at most 65536"},
      {{"--goodbye", odd}, odd + ".ans is no regular file"},
      {{"--board-name", "\x01\x7f "}, "--board-name: the board name has no printable character"},
      {{"--config", dir.file_path("serve.toml")}, "no file " + gone + ".ans"},
  };
  for (const Case& each : cases) {
    std::vector<std::string> argv = {build_bin("vindel-host"), "serve", "--port", "0", "--users",
                                     dir.file_path("users.db")};
    argv.insert(argv.end(), each.options.begin(), each.options.end());
    argv.insert(argv.end(), {"--", build_bin("probe_door")});
    auto result = run_process(argv, "");
    EXPECT_EQ(result.exit_code, 2) << each.said << ": " << result.error;
    EXPECT_NE(result.error.find(each.said), std::string::npos) << result.error;
    EXPECT_EQ(result.error.find("listening on"), std::string::npos) << result.error;
  }
}

}  // namespace
