// `vindel-host serve` behind proxies, through the real host: telnet and SSH
// connections from a trusted proxy with a PROXY header (version 1 and 2),
// and the browser terminal's X-Forwarded-For. The caller a proxy relays is
// the call's address in the log, the nodes listing and the limits per
// address; a proxy's malformed or late header is hung up without a word;
// a peer that is no trusted proxy is a caller of its own, and its header
// is refused. Every loopback address is a proxy or a caller here, and the
// addresses a header names need not be reachable.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/access/served_host.h"
#include "tests/support/run_process.h"
#include "tests/telnet/host_process.h"
#include "tests/telnet/telnet_test_client.h"

namespace {

using testing_support::build_bin;
using testing_support::connect_from;
using testing_support::HostProcess;
using testing_support::run_process;
using testing_support::ServedHost;
using testing_support::TelnetTestClient;

constexpr const char* kPassword = "proxied-pw-1";
constexpr const char* kGreeting = "\r\nVindel BBS.\r\n\r\nName: ";

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int value : values) out += static_cast<char>(value);
  return out;
}

std::string be16(int value) { return bytes({value >> 8, value & 0xff}); }

// What a proxy sends first for a caller from `address` port `port`: a
// version 1 line, or a version 2 header of TCP over IPv4 or IPv6.
std::string v1_header(const std::string& address, int port) {
  const bool v6 = address.find(':') != std::string::npos;
  return std::string("PROXY ") + (v6 ? "TCP6 " : "TCP4 ") + address + (v6 ? " ::1 " : " 127.0.0.1 ") +
         std::to_string(port) + " 23\r\n";
}

std::string v2_header(const std::string& address, int port) {
  const bool v6 = address.find(':') != std::string::npos;
  unsigned char source[16] = {};
  inet_pton(v6 ? AF_INET6 : AF_INET, address.c_str(), source);
  const size_t length = v6 ? 16 : 4;
  std::string body(reinterpret_cast<const char*>(source), length);
  body += std::string(length, '\0');  // the proxy's own side, unread
  body += be16(port) + be16(23);
  return std::string("\r\n\r\n\0\r\nQUIT\n", 12) + bytes({0x21, v6 ? 0x21 : 0x11}) +
         be16(static_cast<int>(body.size())) + body;
}

// The local port of a test's connection, as the host's log names it.
int local_port(int fd) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  return ntohs(local.sin_port);
}

bool has_line(const std::string& log, const std::string& line) {
  return log.find("info: " + line + "\n") != std::string::npos;
}

// A served host with a control socket, the probe door, and with `ssh`
// an SSH port.
struct ProxiedHost {
  explicit ProxiedHost(std::vector<std::string> options, bool ssh = false) {
    options.insert(options.end(), {"--control", control_path()});
    if (ssh) options.insert(options.end(), {"--ssh-port", "0", "--host-key", dir.file_path("ssh-host-key")});
    served = std::make_unique<ServedHost>(std::vector<std::string>{build_bin("probe_door")}, options);
  }
  std::string control_path() const { return dir.file_path("control"); }
  // `vindel-host nodes --json`.
  std::string nodes() const {
    return run_process({build_bin("vindel-host"), "nodes", "--json", "--control", control_path()}, "").output;
  }
  std::string log() const { return served->process->log(); }

  testing_support::TempDataDir dir;
  std::unique_ptr<ServedHost> served;
};

TEST(ProxiedCallers, EachHeaderVersionMakesTheRelayedCallerTheCallsAddressEverywhere) {
  ProxiedHost host({"--proxy-protocol", "--trusted-proxy", "127.0.0.1/32"});
  struct Case {
    std::string name;
    std::string header;
    std::string address;  // as the log and the nodes show it
    std::string peer;
  };
  const std::vector<Case> cases = {
      {"Ann Example", v1_header("192.0.2.7", 51000), "192.0.2.7", "192.0.2.7:51000"},
      {"Bob Builder", v2_header("2001:db8::7", 4242), "2001:db8::7", "2001:db8::7:4242"},
  };
  std::vector<std::unique_ptr<TelnetTestClient>> callers;
  for (const Case& each : cases) {
    ASSERT_EQ(host.served->add_user(each.name, kPassword), 0);
    auto caller = std::make_unique<TelnetTestClient>(host.served->port);
    // Not a byte, not even telnet's offers, before the header (read_more
    // waits the 300 ms out).
    EXPECT_TRUE(caller->read_more(300));
    EXPECT_EQ(caller->pending(), "");
    EXPECT_EQ(caller->commands(), "");
    caller->send_raw(each.header);
    ASSERT_TRUE(caller->wait_for("Name: ")) << each.name << ": " << caller->pending() << host.log();
    EXPECT_EQ(caller->take(), kGreeting);
    ASSERT_EQ(testing_support::log_in(*caller, each.name, kPassword, false), "") << host.log();
    ASSERT_TRUE(caller->wait_for("probe ready")) << caller->pending();
    ASSERT_TRUE(host.served->process->wait_for_log(each.name + " from " + each.peer)) << host.log();
    callers.push_back(std::move(caller));
  }
  const std::string log = host.log();
  const std::string nodes = host.nodes();
  for (const Case& each : cases) {
    EXPECT_TRUE(has_line(log, "a call from " + each.peer)) << log;
    EXPECT_NE(nodes.find("\"caller\":\"" + each.name + "\",\"via\":\"telnet\",\"address\":\"" + each.address + "\""),
              std::string::npos)
        << nodes;
  }
  EXPECT_EQ(log.find(" from 127.0.0.1:"), std::string::npos) << "the proxy shows as a caller: " << log;
}

TEST(ProxiedCallers, AMalformedOrLateHeaderIsHungUpWithoutAWord) {
  // The header has the login time when that is shorter than 10 seconds.
  ProxiedHost host({"--proxy-protocol", "--trusted-proxy", "127.0.0.1/32", "--login-time", "2"});
  struct Case {
    std::string sent;
    std::string logged;  // after "refused a call from 127.0.0.1:PORT: "
  };
  const Case cases[] = {
      {"PROXY TCP4 nonsense\r\n",
       "PROXY v1 header: \"TCP4 nonsense\" is not PROTOCOL SOURCE DESTINATION SPORT DPORT"},
      {"Ann Example\r\n", "PROXY header: none; the connection starts with 0x41"},
      {std::string("\r\n\r\n\0\r\nQUIT\n", 12) + bytes({0x21, 0x11, 0, 4, 1, 2, 3, 4}),
       "PROXY v2 header: 4 bytes after the fixed part, too few for the 12 of the addresses"},
      {"", "no PROXY header within 2 seconds"},
      {"PROXY TCP4 192.0.2.7", "no PROXY header within 2 seconds"},
  };
  for (const Case& each : cases) {
    TelnetTestClient proxy(host.served->port);
    const std::string peer = "127.0.0.1:" + std::to_string(local_port(proxy.descriptor()));
    proxy.send_raw(each.sent);
    EXPECT_TRUE(proxy.wait_closed(5000)) << each.logged;
    EXPECT_EQ(proxy.pending(), "") << each.logged;
    EXPECT_EQ(proxy.commands(), "") << each.logged;
    EXPECT_TRUE(host.served->process->wait_for_log("refused a call from " + peer + ": " + each.logged, 5000))
        << host.log();
  }
  EXPECT_EQ(host.log().find("info: a call from"), std::string::npos) << host.log();
}

TEST(ProxiedCallers, ThePerAddressLimitCountsTheRelayedAddressNotTheProxys) {
  ProxiedHost host({"--proxy-protocol", "--trusted-proxy", "127.0.0.1/32", "--per-address", "1"});
  TelnetTestClient first(host.served->port);
  first.send_raw(v1_header("192.0.2.7", 1000));
  ASSERT_TRUE(first.wait_for("Name: ")) << host.log();

  // A second call relayed for the same address is that address's second.
  TelnetTestClient again(host.served->port);
  again.send_raw(v2_header("192.0.2.7", 1001));
  EXPECT_TRUE(again.wait_closed());
  EXPECT_EQ(again.pending(), "\r\nToo many calls from your address at once. Please call again later.\r\n");
  EXPECT_TRUE(host.served->process->wait_for_log(
      "refused a call from 192.0.2.7:1001: 1 calls from that address are logging in"))
      << host.log();

  // Another relayed address, through the same proxy, is another caller.
  TelnetTestClient other(host.served->port);
  other.send_raw(v2_header("192.0.2.8", 1002));
  ASSERT_TRUE(other.wait_for("Name: ")) << other.pending() << host.log();
  EXPECT_EQ(other.pending(), kGreeting);
}

// The OpenSSH client on a pseudo-terminal, connecting to `port`.
std::unique_ptr<HostProcess> ssh_client(int port, const std::string& user, const std::string& known_hosts) {
  return std::make_unique<HostProcess>(
      std::vector<std::string>{"env", "TERM=xterm", "ssh", "-F", "/dev/null", "-p", std::to_string(port), "-l", user,
                               "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=" + known_hosts, "-o",
                               "GlobalKnownHostsFile=/dev/null", "-o", "PubkeyAuthentication=no", "-o",
                               "NumberOfPasswordPrompts=1", "-o", "LogLevel=ERROR", "127.0.0.1"},
      HostProcess::Options{.terminal = true, .inherit_fds = {}, .stdin_text = ""});
}

// A proxy for one connection at a time: it listens on a loopback port,
// connects each connection it takes to `target`, sends `header` there
// first, and then relays the bytes both ways until either side closes.
class HeaderRelay {
 public:
  HeaderRelay(int target, std::string header) : target_(target), header_(std::move(header)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(listener_, 4) == 0 &&
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
    thread_ = std::thread([this] { run(); });
  }
  ~HeaderRelay() {
    stopping_ = true;
    thread_.join();
    close(listener_);
  }
  HeaderRelay(const HeaderRelay&) = delete;
  HeaderRelay& operator=(const HeaderRelay&) = delete;

  int port() const { return port_; }

 private:
  void run() {
    while (!stopping_) {
      pollfd ready{listener_, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      int caller = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (caller < 0) continue;
      int host = connect_from("127.0.0.1", target_);
      if (send(host, header_.data(), header_.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(header_.size())) {
        pump(caller, host);
      }
      close(host);
      close(caller);
    }
  }
  void pump(int caller, int host) {
    while (!stopping_) {
      pollfd ends[2] = {{caller, POLLIN, 0}, {host, POLLIN, 0}};
      if (poll(ends, 2, 100) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (ends[i].revents == 0) continue;
        char buffer[16384];
        ssize_t count = recv(ends[i].fd, buffer, sizeof buffer, 0);
        if (count <= 0 || send(ends[1 - i].fd, buffer, static_cast<size_t>(count), MSG_NOSIGNAL) != count) return;
      }
    }
  }

  int target_;
  std::string header_;
  int listener_ = -1;
  int port_ = -1;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

TEST(ProxiedCallers, AnSshCallWithAVersionTwoHeaderIsTheRelayedCallersAndLibsshReadsOnBehindIt) {
  ProxiedHost host({"--proxy-protocol", "--trusted-proxy", "127.0.0.1/32"}, true);
  ASSERT_EQ(host.served->add_user("Ann Example", kPassword), 0);
  const int ssh_port = host.served->port_of("ssh");
  ASSERT_GT(ssh_port, 0) << host.log();
  HeaderRelay relay(ssh_port, v2_header("198.51.100.77", 6000));
  ASSERT_GT(relay.port(), 0);
  auto ann = ssh_client(relay.port(), "Ann Example", host.dir.file_path("known_hosts"));
  ASSERT_TRUE(ann->wait_for_terminal("password: ", 20000)) << ann->terminal_output() << host.log();
  ann->type(std::string(kPassword) + "\r");
  ASSERT_TRUE(ann->wait_for_terminal("[Y]? ", 60000)) << ann->terminal_output() << host.log();
  ann->type("\r");
  ASSERT_TRUE(ann->wait_for_terminal("[U]? ")) << ann->terminal_output();
  ann->type("\r");
  ASSERT_TRUE(ann->wait_for_terminal("probe ready")) << ann->terminal_output();
  ASSERT_TRUE(host.served->process->wait_for_log("node 1: Ann Example from ssh 198.51.100.77:6000")) << host.log();
  const std::string log = host.log();
  for (const char* line : {"ssh: a call from 198.51.100.77:6000", "ssh: Ann Example logged in from 198.51.100.77:6000",
                           "a call from ssh 198.51.100.77:6000"}) {
    EXPECT_TRUE(has_line(log, line)) << line << "\n" << log;
  }
  const std::string nodes = host.nodes();
  EXPECT_NE(nodes.find("\"caller\":\"Ann Example\",\"via\":\"ssh\",\"address\":\"198.51.100.77\""), std::string::npos)
      << nodes;
  ann->type("quit\r");
  EXPECT_EQ(ann->wait(20000), 0);
}

TEST(ProxiedCallers, APeerThatIsNoTrustedProxyIsACallerOfItsOwnAndItsHeaderIsRefused) {
  ProxiedHost host({"--proxy-protocol", "--trusted-proxy", "10.0.0.0/8"}, true);
  ASSERT_EQ(host.served->add_user("Ann Example", kPassword), 0);

  // Telnet: the host speaks first; the caller's first bytes are looked at
  // (a proxy sends its header at the connect, before it reads a byte).
  TelnetTestClient spoofer(host.served->port);
  const std::string spoofer_peer = "127.0.0.1:" + std::to_string(local_port(spoofer.descriptor()));
  spoofer.send_raw(v1_header("192.0.2.7", 51000) + "Ann Example\r\n");
  EXPECT_TRUE(spoofer.wait_closed());
  EXPECT_EQ(spoofer.pending(), kGreeting);
  EXPECT_TRUE(host.served->process->wait_for_log(
      "call from " + spoofer_peer + ": the caller sent a PROXY header, but 127.0.0.1 is no trusted proxy"))
      << host.log();

  TelnetTestClient caller(host.served->port);
  ASSERT_EQ(testing_support::log_in(caller, "Ann Example", kPassword), "") << host.log();
  ASSERT_TRUE(caller.wait_for("probe ready")) << caller.pending();

  // SSH: the client speaks first; its first bytes are peeked at before
  // libssh reads them.
  const int ssh_port = host.served->port_of("ssh");
  ASSERT_GT(ssh_port, 0) << host.log();
  TelnetTestClient ssh_spoofer(ssh_port);  // a plain socket here: nothing comes to answer
  const std::string ssh_peer = "127.0.0.1:" + std::to_string(local_port(ssh_spoofer.descriptor()));
  ssh_spoofer.send_raw(v2_header("192.0.2.7", 51000) + "SSH-2.0-OpenSSH_9.2\r\n");
  EXPECT_TRUE(ssh_spoofer.wait_closed());
  EXPECT_EQ(ssh_spoofer.pending(), "");
  EXPECT_TRUE(host.served->process->wait_for_log("ssh: refused a call from " + ssh_peer +
                                                 ": a PROXY header from no trusted proxy"))
      << host.log();

  auto direct = ssh_client(ssh_port, "Ann Example", host.dir.file_path("known_hosts"));
  ASSERT_TRUE(direct->wait_for_terminal("password: ", 20000)) << direct->terminal_output() << host.log();
  EXPECT_EQ(host.log().find("192.0.2.7"), std::string::npos) << host.log();
}

constexpr const char* kWebSocketHeaders =
    "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Protocol: talvo\r\n";

// A connection to the web port that sends one request (with `forwarded`
// as its X-Forwarded-For) and reads the answer's head: "" when the host
// closed the connection instead.
struct WebRequest {
  WebRequest(int port, const std::string& forwarded, bool websocket) : fd(connect_from("127.0.0.1", port)) {
    peer = "127.0.0.1:" + std::to_string(local_port(fd));
    std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (!forwarded.empty()) request += "X-Forwarded-For: " + forwarded + "\r\n";
    if (websocket) request += kWebSocketHeaders;
    request += "\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd ready{fd, POLLIN, 0};
      char buffer[65536];
      ssize_t count = poll(&ready, 1, 5000) > 0 ? recv(fd, buffer, sizeof buffer, 0) : 0;
      if (count <= 0) break;
      head.append(buffer, static_cast<size_t>(count));
    }
    head = head.substr(0, head.find("\r\n") == std::string::npos ? 0 : head.find("\r\n"));
  }
  ~WebRequest() { close(fd); }
  WebRequest(const WebRequest&) = delete;
  WebRequest& operator=(const WebRequest&) = delete;

  int fd;
  std::string peer;
  std::string head;  // the status line
};

TEST(ProxiedCallers, TheWebTakesXForwardedForFromATrustedProxyOnlyAndCountsTheCallersAddress) {
  // Without --proxy-protocol: X-Forwarded-For needs only the trust.
  ProxiedHost trusting({"--trusted-proxy", "127.0.0.1/32", "--web-port", "0"});
  const int port = trusting.served->port_of("web");
  ASSERT_GT(port, 0) << trusting.log();
  {
    WebRequest call(port, "198.51.100.3, 203.0.113.5", true);
    EXPECT_EQ(call.head, "HTTP/1.1 101 Switching Protocols");
    EXPECT_TRUE(trusting.served->process->wait_for_log("a call from web 203.0.113.5")) << trusting.log();
  }
  // Sixteen connections of one relayed address, and no more; the proxy's
  // own address is not counted, so another caller through it gets in.
  std::vector<std::unique_ptr<WebRequest>> pages;
  for (int i = 0; i < 16; ++i) {
    pages.push_back(std::make_unique<WebRequest>(port, "203.0.113.6", false));
    EXPECT_EQ(pages.back()->head, "HTTP/1.1 200 OK") << i;
  }
  WebRequest seventeenth(port, "203.0.113.6", false);
  EXPECT_EQ(seventeenth.head, "");
  EXPECT_TRUE(trusting.served->process->wait_for_log(
      "web: refused a connection from 203.0.113.6: 16 connections from that address are open"))
      << trusting.log();
  WebRequest another(port, "203.0.113.7", false);
  EXPECT_EQ(another.head, "HTTP/1.1 200 OK");

  ProxiedHost distrusting({"--trusted-proxy", "10.0.0.0/8", "--web-port", "0"});
  const int other_port = distrusting.served->port_of("web");
  ASSERT_GT(other_port, 0) << distrusting.log();
  WebRequest spoofed(other_port, "203.0.113.5", true);
  EXPECT_EQ(spoofed.head, "HTTP/1.1 101 Switching Protocols");
  EXPECT_TRUE(distrusting.served->process->wait_for_log("a call from web " + spoofed.peer)) << distrusting.log();
  EXPECT_EQ(distrusting.log().find("203.0.113.5"), std::string::npos) << distrusting.log();
}

}  // namespace
