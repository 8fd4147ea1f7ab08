// Who gets in, through the real `vindel-host serve`: no caller reaches a
// door without an account password, not even by typing ahead; each wrong
// password waits longer; the door's sysop reset needs the account's sysop
// flag and the door's own password; no password typed anywhere ends up in
// the host's log or in a file; and the listener is on loopback unless the
// sysop names another address.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/run_process.h"
#include "tests/support/temp_data_dir.h"
#include "tests/access/served_host.h"
#include "tests/telnet/host_process.h"
#include "tests/telnet/telnet_test_client.h"
#include "tests/telnet/visit_driver.h"

namespace {

using testing_support::build_bin;
using testing_support::HostProcess;
using testing_support::TelnetTestClient;
using testing_support::TempDataDir;

constexpr const char* kAnnPassword = "ann-secret-1";
constexpr const char* kDoorPassword = "DoorWord9";

using Host = testing_support::ServedHost;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(Access, LinesTypedAheadOfALoginNeverReachTheDoor) {
  Host host({build_bin("probe_door")});
  ASSERT_EQ(host.add_user("Ann Example", kAnnPassword), 0);
  TelnetTestClient caller(host.port);
  // Name, a wrong guess, then the right password and the door's lines, all
  // in one read: what follows the guess is dropped while it is checked.
  caller.send_raw(std::string("Ann Example\r\nwrong-guess\r\n") + kAnnPassword + "\r\nn\r\n\r\nhello\r\n");
  ASSERT_TRUE(caller.wait_for("Wrong password.\r\nName: ")) << caller.pending();
  EXPECT_FALSE(caller.wait_for("probe ready", 1500)) << caller.pending();
  EXPECT_EQ(host.process->log().find("is in the door"), std::string::npos) << host.process->log();
  EXPECT_EQ(host.process->log().find("logged in"), std::string::npos) << host.process->log();
}

TEST(Access, AnEmptyOrWrongPasswordWaitsLongerEachTime) {
  Host host({build_bin("probe_door")});
  ASSERT_EQ(host.add_user("Ann Example", kAnnPassword), 0);
  TelnetTestClient caller(host.port);
  std::vector<double> waits;
  for (const char* guess : {"", "wrong-guess", "wrong-again"}) {
    ASSERT_TRUE(caller.wait_for("Name: ")) << caller.pending();
    caller.take();
    caller.send_line("Ann Example");
    ASSERT_TRUE(caller.wait_for("Password: ")) << caller.pending();
    auto start = std::chrono::steady_clock::now();
    caller.send_line(guess);
    ASSERT_TRUE(caller.wait_for("Wrong password.\r\n", 60000)) << caller.pending();
    waits.push_back(seconds_since(start));
  }
  // At least 1, 2 and 4 seconds (the hash may take longer on a busy machine).
  EXPECT_GE(waits[0], 0.9);
  EXPECT_GE(waits[1], 1.9);
  EXPECT_GE(waits[2], 3.9);
  EXPECT_EQ(host.process->log().find("is in the door"), std::string::npos) << host.process->log();
  ASSERT_EQ(testing_support::log_in(caller, "Ann Example", kAnnPassword), "");
  EXPECT_TRUE(caller.wait_for("probe ready")) << caller.pending();
}

// A caller of the real door: logged in, plain and CP437, at the main menu.
class DoorCaller {
 public:
  DoorCaller(int port, const std::string& name, const std::string& password) : client_(port) {
    EXPECT_EQ(testing_support::log_in(client_, name, password), "");
    EXPECT_EQ(testing_support::walk_to_menu(client_), "");
    read_to_prompt();  // the whole prompt, to its "> "
    client_.take();
  }

  // Types the line and returns what the door shows up to its next prompt.
  std::string answer(const std::string& line) {
    client_.send_line(line);
    read_to_prompt();
    return client_.take();
  }
  TelnetTestClient& client() { return client_; }

 private:
  // Reads until what was shown ends with a prompt of the door ("> ").
  void read_to_prompt() {
    for (int reads = 0; reads < 100 && !client_.pending().ends_with("> "); ++reads) {
      if (!client_.read_more(100)) break;
    }
  }

  TelnetTestClient client_;
};

TEST(Access, TheSysopResetNeedsTheSysopFlagAndTheDoorsPasswordAndNoPasswordIsKept) {
  TempDataDir data;
  data.write_basics(kDoorPassword);
  data.write_players({testing_support::player("Old Timer", 900, 12)});
  Host host({build_bin("talvo"), data.prefix()});
  ASSERT_EQ(host.add_user("Sue Sysop", kAnnPassword, /*sysop=*/true), 0);
  const std::string carl_password = "carl-makes-1";
  {
    // A caller without the flag makes an account over telnet and knows the
    // door's password: the reset still refuses him without asking for it.
    TelnetTestClient signup(host.port);
    ASSERT_TRUE(signup.wait_for("Name: "));
    signup.send_line("Carl Caller");
    ASSERT_TRUE(signup.wait_for("Create it (Y/N)? "));
    signup.send_line("y");
    ASSERT_TRUE(signup.wait_for("characters): "));
    signup.send_line(carl_password);
    ASSERT_TRUE(signup.wait_for("Type it again: "));
    signup.send_line(carl_password);
    ASSERT_TRUE(signup.wait_for("Use ANSI colour (Y/N) ["));
    signup.hang_up();
  }
  ASSERT_TRUE(host.process->wait_for_log("the call ended in the login"));
  {
    DoorCaller carl(host.port, "Carl Caller", carl_password);
    const std::string shown = carl.answer("Z");
    EXPECT_NE(shown.find("This is a sysop only function!"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Enter password"), std::string::npos) << shown;
    EXPECT_NE(carl.answer(kDoorPassword).find("<E>xit"), std::string::npos);  // just no key at the menu
    carl.answer("E");
  }
  EXPECT_TRUE(data.exists("player.dat"));
  {
    DoorCaller sue(host.port, "Sue Sysop", kAnnPassword);
    EXPECT_NE(sue.answer("Z").find("Enter password > "), std::string::npos);
    const std::string refused = sue.answer("DoorWord8");
    EXPECT_NE(refused.find("Incorrect!  Access Denied!!!"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("Are you sure"), std::string::npos) << refused;
    EXPECT_TRUE(data.exists("player.dat"));
    EXPECT_NE(sue.answer("z").find("Enter password > "), std::string::npos);
    EXPECT_NE(sue.answer("dOORwORD9").find("Are you sure y / N > "), std::string::npos);
    sue.client().send_line("y");
    EXPECT_TRUE(sue.client().wait_closed()) << sue.client().pending();
  }
  EXPECT_FALSE(data.exists("player.dat"));

  // Every password typed above: accounts, guesses, the door's.
  ASSERT_TRUE(host.process->wait_for_log("node 1 is free"));
  const std::string log = host.process->log();
  std::vector<std::string> places = {log};
  for (const TempDataDir* dir : {&data, &host.accounts}) {
    for (const auto& entry : std::filesystem::directory_iterator(dir->path())) {
      places.push_back(dir->read_file(entry.path().filename().string()));
    }
  }
  for (const std::string& password : {std::string(kAnnPassword), carl_password, std::string("DoorWord8"),
                                     std::string("dOORwORD9")}) {
    for (const std::string& place : places) EXPECT_EQ(place.find(password), std::string::npos) << password;
  }
}

// This machine's first IPv4 address that is not a loopback one.
std::optional<std::string> outside_address() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    auto* address = reinterpret_cast<sockaddr_in*>(entry->ifa_addr);
    if ((ntohl(address->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
    found = text;
  }
  freeifaddrs(list);
  return found;
}

bool connects(const std::string& address, int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &peer.sin_addr);
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
  close(fd);
  return connected;
}

TEST(Access, TheListenerIsOnLoopbackUnlessToldOtherwise) {
  const std::optional<std::string> outside = outside_address();
  {
    Host host({build_bin("probe_door")});
    EXPECT_NE(host.process->log().find("listening on 127.0.0.1 port "), std::string::npos) << host.process->log();
    EXPECT_TRUE(connects("127.0.0.1", host.port));
    if (outside) {
      EXPECT_FALSE(connects(*outside, host.port)) << *outside;
    }
  }
  if (!outside) GTEST_SKIP() << "no address besides loopback to call from";
  Host open_host({build_bin("probe_door")}, {"--address", "0.0.0.0"});
  EXPECT_TRUE(connects(*outside, open_host.port)) << *outside;
}

}  // namespace
