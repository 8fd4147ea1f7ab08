// Floods of connections that never log in, on every way in, through the
// real `vindel-host serve`. Bare TCP connections and banner-only ones on
// the SSH port, idle ones and slow request heads on the browser terminal's
// port, all from one address (127.0.0.1), take only that address's places
// among the callers logging in, and the rest are closed at once: a caller
// from another loopback address still gets in by SSH, the browser or
// telnet, and a handshake that stays silent gives way to a newcomer when
// the pool is full. Then the descriptors, with the host's hard limit set
// low: a flood of the browser's port past that limit leaves telnet and the
// doors working, and a flood that a sysop's huge pool lets through stops at
// the host's reserve, logged once, while a call in the door goes on.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/access/served_host.h"
#include "tests/support/temp_data_dir.h"
#include "tests/telnet/host_process.h"
#include "tests/telnet/telnet_test_client.h"

namespace {

using testing_support::build_bin;
using testing_support::connect_from;
using testing_support::HostProcess;
using testing_support::ServedHost;
using testing_support::TelnetTestClient;
using testing_support::TempDataDir;

constexpr const char* kName = "Ann Example";
constexpr const char* kPassword = "ann-secret-1";

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Whether any line of the log says that the host ran out of descriptors
// (accept's EMFILE, as libuv or libwebsockets words it).
bool ran_out_of_descriptors(std::string log) {
  std::transform(log.begin(), log.end(), log.begin(), [](unsigned char c) { return std::tolower(c); });
  return log.find("too many open files") != std::string::npos;
}

// Connections the test opens, reads and closes together.
class Flood {
 public:
  Flood() = default;
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;
  ~Flood() {
    for (int fd : fds_) close(fd);
  }

  // With `await_answer`, the first bytes of the answer (or the close) are
  // waited for, up to 2 seconds, before the next connection is opened.
  void open(const std::string& from, int port, const std::string& first = "", bool await_answer = false) {
    const int fd = connect_from(from, port);
    if (!first.empty()) send(fd, first.data(), first.size(), MSG_NOSIGNAL);
    fds_.push_back(fd);
    received_.emplace_back();
    closed_.push_back(false);
    pollfd ready{fd, POLLIN, 0};
    if (!await_answer || poll(&ready, 1, 2000) <= 0) return;
    char buffer[4096];
    const ssize_t count = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (count > 0) {
      received_.back().assign(buffer, static_cast<size_t>(count));
    } else {
      closed_.back() = true;
    }
  }
  size_t size() const { return fds_.size(); }

  // How many the host has closed by `timeout_ms` from now (what came on
  // them is kept).
  size_t closed_by_host(int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      std::vector<pollfd> open;
      std::vector<size_t> index;
      for (size_t i = 0; i < fds_.size(); ++i) {
        if (closed_[i]) continue;
        open.push_back({fds_[i], POLLIN, 0});
        index.push_back(i);
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (open.empty() || left.count() <= 0) break;
      if (poll(open.data(), open.size(), static_cast<int>(left.count())) <= 0) continue;
      for (size_t k = 0; k < open.size(); ++k) {
        if (open[k].revents == 0) continue;
        char buffer[4096];
        const ssize_t count = recv(open[k].fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (count > 0) {
          received_[index[k]].append(buffer, static_cast<size_t>(count));
        } else if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
          closed_[index[k]] = true;
        }
      }
    }
    size_t closed = 0;
    for (bool each : closed_) closed += each ? 1 : 0;
    return closed;
  }
  // How many of those still open were sent something that begins with `text`.
  size_t open_and_sent(const std::string& text) const {
    size_t count = 0;
    for (size_t i = 0; i < fds_.size(); ++i) count += !closed_[i] && received_[i].starts_with(text) ? 1 : 0;
    return count;
  }
  // How many of those closed were sent something that holds `text`.
  size_t closed_and_sent(const std::string& text) const {
    size_t count = 0;
    for (size_t i = 0; i < fds_.size(); ++i) {
      count += closed_[i] && received_[i].find(text) != std::string::npos ? 1 : 0;
    }
    return count;
  }

 private:
  std::vector<int> fds_;
  std::vector<std::string> received_;
  std::vector<bool> closed_;
};

// The OpenSSH client on a pseudo-terminal, calling from `from`.
std::unique_ptr<HostProcess> ssh_from(const TempDataDir& dir, int port, const std::string& from) {
  return std::make_unique<HostProcess>(
      std::vector<std::string>{"env", "TERM=xterm", "ssh", "-F", "/dev/null", "-p", std::to_string(port), "-l", kName,
                               "-o", "BindAddress=" + from, "-o", "StrictHostKeyChecking=no", "-o",
                               "UserKnownHostsFile=" + dir.file_path("known_hosts"), "-o",
                               "GlobalKnownHostsFile=/dev/null", "-o", "PubkeyAuthentication=no", "-o",
                               "NumberOfPasswordPrompts=1", "-o", "LogLevel=ERROR", "127.0.0.1"},
      HostProcess::Options{.terminal = true, .inherit_fds = {}, .stdin_text = ""});
}

// "" once the SSH caller has logged in and the door has answered a line.
std::string ssh_caller_plays(HostProcess& ssh) {
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"password: ", kPassword}, {"Use ANSI colour (Y/N) [Y]? ", ""}, {"(C/U) [U]? ", ""}, {"probe ready", "hi"}};
  for (const auto& [prompt, answer] : steps) {
    if (!ssh.wait_for_terminal(prompt, 20000)) return "no \"" + prompt + "\"; shown: " + ssh.terminal_output();
    ssh.type(answer + "\r");
  }
  return ssh.wait_for_terminal("line=hi|", 20000) ? "" : "no answer; shown: " + ssh.terminal_output();
}

// "" once a telnet caller from `from` has logged in and the door has
// answered a line.
std::string telnet_caller_plays(int port, const std::string& from, const std::string& name = kName) {
  TelnetTestClient caller(port, {.from = from});
  if (std::string failed = testing_support::log_in(caller, name, kPassword); !failed.empty()) return failed;
  if (!caller.wait_for("probe ready", 30000)) return "no door; shown: " + caller.pending();
  caller.send_line("still here");
  return caller.wait_for("line=still here|", 30000) ? "" : "no answer; shown: " + caller.pending();
}

// The page's WebSocket from `from`, as a browser's terminal speaks it:
// what the host sends is read off its binary messages, keys go as "d"
// messages, masked.
class WebSocketCaller {
 public:
  WebSocketCaller(const std::string& from, int port) : fd_(connect_from(from, port)) {
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Protocol: talvo\r\n\r\n";
    send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
  }
  ~WebSocketCaller() { close(fd_); }
  WebSocketCaller(const WebSocketCaller&) = delete;
  WebSocketCaller& operator=(const WebSocketCaller&) = delete;

  bool wait_for(const std::string& text, int timeout_ms = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (shown_.find(text) == std::string::npos) {
      if (closed_ || std::chrono::steady_clock::now() > deadline) return false;
      read_more(200);
    }
    return true;
  }
  void type(const std::string& keys) {
    const std::string payload = "d" + keys;
    std::string frame = {static_cast<char>(0x81), static_cast<char>(0x80 | payload.size())};
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    frame.append(mask, 4);
    for (size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL);
  }
  const std::string& shown() const { return shown_; }

 private:
  void read_more(int timeout_ms) {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, timeout_ms) <= 0) return;
    char buffer[4096];
    const ssize_t count = recv(fd_, buffer, sizeof buffer, 0);
    if (count <= 0) {
      closed_ = true;
      return;
    }
    raw_.append(buffer, static_cast<size_t>(count));
    if (!upgraded_) {
      const size_t end = raw_.find("\r\n\r\n");
      if (end == std::string::npos) return;
      upgraded_ = raw_.starts_with("HTTP/1.1 101 ");
      if (!upgraded_) {
        shown_ = raw_;
        closed_ = true;
        return;
      }
      raw_.erase(0, end + 4);
    }
    // Frames from the host: never masked, at most 64 KiB each here.
    while (raw_.size() >= 2) {
      const auto byte = [&](size_t i) { return static_cast<unsigned char>(raw_[i]); };
      size_t head = 2;
      size_t length = byte(1) & 0x7f;
      if (length == 126) {
        if (raw_.size() < 4) break;
        length = byte(2) << 8 | byte(3);
        head = 4;
      }
      if (raw_.size() < head + length) break;
      const int opcode = byte(0) & 0x0f;
      if (opcode == 8) closed_ = true;
      if (opcode <= 2) shown_.append(raw_, head, length);
      raw_.erase(0, head + length);
    }
  }

  int fd_;
  std::string raw_;
  bool upgraded_ = false;
  bool closed_ = false;
  std::string shown_;
};

// The soft and hard limits of open files of the host's process.
std::pair<long, long> open_file_limits(const ServedHost& host) {
  std::istringstream line(host.proc_line("limits", "Max open files"));
  std::string word;
  long soft = -1;
  long hard = -1;
  line >> word >> word >> word >> soft >> hard;
  return {soft, hard};
}

size_t open_descriptors(const ServedHost& host) {
  const std::filesystem::path fds = "/proc/" + std::to_string(host.process->pid()) + "/fd";
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(fds), {}));
}

TEST(PreloginFloods, SshConnectionsThatSayNothingTakeOnlyTheirAddresssPlacesAndTheKeyExchangeHasTenSeconds) {
  TempDataDir keys;
  ServedHost host({build_bin("probe_door")}, {"--ssh-port", "0", "--host-key", keys.file_path("ssh-host-key")});
  ASSERT_EQ(host.add_user(kName, kPassword), 0);
  const int ssh_port = host.port_of("ssh");
  ASSERT_GT(ssh_port, 0) << host.process->log();

  // Half bare, half only the client's banner: before, they held all 16 of
  // SSH's own places for the whole login time.
  Flood flood;
  const auto opened = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) flood.open("127.0.0.1", ssh_port, i % 2 == 0 ? "" : "SSH-2.0-flood\r\n");
  EXPECT_EQ(flood.closed_by_host(2000), 17u);
  EXPECT_EQ(flood.open_and_sent("SSH-2.0-"), 3u);
  ASSERT_TRUE(host.process->wait_for_log("3 calls from that address are logging in"));
  EXPECT_EQ(occurrences(host.process->log(), "refused a call from ssh 127.0.0.1:"), 1u) << host.process->log();

  auto caller = ssh_from(keys, ssh_port, "127.0.0.2");
  EXPECT_EQ(ssh_caller_plays(*caller), "") << host.process->log();

  // The three are let go when their key exchange is 10 seconds late.
  EXPECT_EQ(flood.closed_by_host(12000), 20u);
  EXPECT_GE(std::chrono::steady_clock::now() - opened, std::chrono::seconds(9));
  // The host's log is read on a thread of its own: its last lines may come
  // a moment after the connections have closed.
  const std::string late = "did not end the key exchange within 10 seconds";
  for (int i = 0; i < 100 && occurrences(host.process->log(), late) < 3; ++i) usleep(50'000);
  EXPECT_EQ(occurrences(host.process->log(), late), 3u) << host.process->log();
}

TEST(PreloginFloods, IdleWebConnectionsAndSlowRequestHeadsTakeOnlyTheirAddresssPlaces) {
  ServedHost host({build_bin("probe_door")}, {"--web-port", "0"});
  ASSERT_EQ(host.add_user(kName, kPassword), 0);
  const int web_port = host.port_of("web");
  ASSERT_GT(web_port, 0) << host.process->log();

  Flood flood;
  const std::string slow_head = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(web_port) + "\r\nUser-Ag";
  for (int i = 0; i < 100; ++i) flood.open("127.0.0.1", web_port, i % 2 == 0 ? "" : slow_head);
  // --per-address (3), and the six more a browser loads the page on.
  EXPECT_EQ(flood.closed_by_host(2000), 91u);
  ASSERT_TRUE(host.process->wait_for_log("9 connections from that address are logging in or loading the page"));
  EXPECT_EQ(occurrences(host.process->log(), "refused a call from web 127.0.0.1:"), 1u) << host.process->log();

  WebSocketCaller browser("127.0.0.2", web_port);
  ASSERT_TRUE(browser.wait_for("Name: ")) << browser.shown() << host.process->log();
  browser.type(std::string(kName) + "\r");
  ASSERT_TRUE(browser.wait_for("Password: ")) << browser.shown();
  browser.type(std::string(kPassword) + "\r");
  ASSERT_TRUE(browser.wait_for("probe ready")) << browser.shown();
  browser.type("hello\r");
  EXPECT_TRUE(browser.wait_for("line=hello|")) << browser.shown();

  ASSERT_EQ(host.add_user("Bob Builder", kPassword), 0);
  EXPECT_EQ(telnet_caller_plays(host.port, "127.0.0.3", "Bob Builder"), "");
}

struct SilentHandshake {
  const char* way;
  bool ssh;  // else the browser's port
};

TEST(PreloginFloods, InAFullPoolAHandshakeSilentForTenSecondsGivesWayToANewcomer) {
  for (const SilentHandshake& silent : {SilentHandshake{"ssh", true}, SilentHandshake{"web", false}}) {
    SCOPED_TRACE(silent.way);
    TempDataDir keys;
    ServedHost host({build_bin("probe_door")}, {"--login-pool", "2", "--per-address", "0", "--ssh-port", "0",
                                                "--host-key", keys.file_path("ssh-host-key"), "--web-port", "0"});
    ASSERT_EQ(host.add_user(kName, kPassword), 0);
    std::vector<std::unique_ptr<HostProcess>> clients;
    Flood sockets;
    for (const char* from : {"127.0.0.10", "127.0.0.11"}) {
      if (silent.ssh) {
        // The client has ended its key exchange and waits for a password.
        clients.push_back(ssh_from(keys, host.port_of("ssh"), from));
        ASSERT_TRUE(clients.back()->wait_for_terminal("password: ", 20000)) << clients.back()->terminal_output();
      } else {
        sockets.open(from, host.port_of("web"));
      }
    }
    {
      TelnetTestClient early(host.port, {.from = "127.0.0.2"});
      EXPECT_TRUE(early.wait_closed());
      EXPECT_EQ(early.take(), "\r\nToo many callers are logging in. Please call again in a minute.\r\n");
    }
    std::this_thread::sleep_for(std::chrono::seconds(11));
    EXPECT_EQ(telnet_caller_plays(host.port, "127.0.0.3"), "") << host.process->log();
    EXPECT_TRUE(host.process->wait_for_log("call from " + std::string(silent.way) +
                                           " 127.0.0.10:")) << host.process->log();
    EXPECT_EQ(occurrences(host.process->log(), "ended to make room in the full login pool"), 1u)
        << host.process->log();
    if (silent.ssh) {
      // The client hears of it once it has a password to send.
      clients.front()->type(std::string(kPassword) + "\r");
      EXPECT_EQ(clients.front()->wait(10000), 255) << clients.front()->terminal_output();
    } else {
      EXPECT_EQ(sockets.closed_by_host(2000), 1u);
    }
  }
}

TEST(PreloginFloods, AWebFloodPastTheDescriptorLimitLeavesTelnetAndTheDoorsWorking) {
  // The soft limit is raised to the hard one at the start.
  ServedHost host({build_bin("probe_door")}, {"--web-port", "0"}, {"prlimit", "--nofile=64:256"});
  ASSERT_EQ(host.add_user(kName, kPassword), 0);
  EXPECT_EQ(open_file_limits(host), std::make_pair(256L, 256L)) << host.proc_line("limits", "Max open files");
  const int web_port = host.port_of("web");
  ASSERT_GT(web_port, 0) << host.process->log();

  // 400 connections: idle ones and slow heads from one address, and from
  // thirty more, one request for the page each, answered, and then the
  // connection kept open. The 4 nodes keep 96 descriptors in reserve; the
  // web may have half of the other 160.
  Flood flood;
  const std::string host_line = "Host: 127.0.0.1:" + std::to_string(web_port) + "\r\n";
  for (int i = 0; i < 100; ++i) flood.open("127.0.0.1", web_port, i % 2 == 0 ? "" : "GET / HTTP/1.1\r\n" + host_line);
  for (int i = 0; i < 300; ++i) {
    flood.open("127.0.1." + std::to_string(10 + i % 30), web_port, "GET /favicon.svg HTTP/1.1\r\n" + host_line + "\r\n",
               true);
  }
  EXPECT_EQ(flood.closed_by_host(2000), 400u - 80u);
  EXPECT_EQ(flood.open_and_sent("HTTP/1.1 200 "), 80u - 9u);
  EXPECT_LE(open_descriptors(host), 160u);

  EXPECT_EQ(telnet_caller_plays(host.port, "127.0.0.2"), "");
  const std::string log = host.process->log();
  EXPECT_EQ(occurrences(log, "web: refused a connection from 127.0.1."), 1u) << log;
  EXPECT_EQ(occurrences(log, ": 80 connections are open"), 1u) << log;
  EXPECT_FALSE(ran_out_of_descriptors(log)) << log;
}

TEST(PreloginFloods, AFloodThatTheLoginPoolLetsThroughStopsAtTheReserveWhileTheDoorPlaysOn) {
  ServedHost host({build_bin("probe_door")}, {"--nodes", "2", "--login-pool", "400", "--per-address", "0"},
                  {"prlimit", "--nofile=256:256"});
  ASSERT_EQ(host.add_user(kName, kPassword), 0);
  EXPECT_TRUE(host.process->wait_for_log("too few are left for 400 callers logging in")) << host.process->log();
  TelnetTestClient ann(host.port, {.from = "127.0.0.2"});
  ASSERT_EQ(testing_support::log_in(ann, kName, kPassword), "");
  ASSERT_TRUE(ann.wait_for("probe ready", 30000)) << ann.pending();

  // 2 nodes: 80 descriptors are kept, 176 may be open.
  Flood flood;
  for (int i = 0; i < 300; ++i) flood.open("127.0.0.1", host.port);
  const size_t refused = flood.closed_by_host(3000);
  EXPECT_GE(refused, 300u - 176u);
  EXPECT_LT(refused, 300u);
  EXPECT_EQ(flood.closed_and_sent("The host is too busy. Please call again later."), refused);
  EXPECT_LE(open_descriptors(host), 256u - 80u);

  ann.send_line("still here");
  EXPECT_TRUE(ann.wait_for("line=still here|", 30000)) << ann.pending();
  const std::string log = host.process->log();
  EXPECT_EQ(occurrences(log, "descriptors are open, 80 kept in reserve"), 1u) << log;
  EXPECT_FALSE(ran_out_of_descriptors(log)) << log;
}

}  // namespace
