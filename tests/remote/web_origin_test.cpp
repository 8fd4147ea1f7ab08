// The browser terminal's port against pages of other sites, DNS rebinding
// and protocols it must not speak, through a real `vindel-host serve` and
// raw HTTP and WebSocket over TCP: which Host and Origin headers it serves
// (its own address, the loopback names on a loopback port, the sysop's
// --web-name names) and how it refuses the rest (403, connection closed,
// logged); that an h2c upgrade gets HTTP/1.1; that an unmasked frame ends
// the WebSocket with a close of 1002.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_process.h"
#include "tests/support/temp_data_dir.h"
#include "tests/telnet/host_process.h"
#include "tests/telnet/web_host.h"

namespace {

using testing_support::serve_web;
using testing_support::TempDataDir;
using testing_support::web_port_of;

constexpr const char* kWebSocketHeaders =
    "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Protocol: talvo\r\n";

// "{port}" in `text` becomes `port`.
std::string with_port(std::string text, int port) {
  for (size_t at = text.find("{port}"); at != std::string::npos; at = text.find("{port}")) {
    text.replace(at, 6, std::to_string(port));
  }
  return text;
}

// A TCP connection to the port, from the test's side, byte by byte.
class RawConnection {
 public:
  RawConnection(const std::string& address, int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~RawConnection() { close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  void send(const std::string& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }
  // Reads until what came holds `text`; false on a timeout or the close.
  bool read_until(const std::string& text, int timeout_ms = 5000) {
    while (received_.find(text) == std::string::npos) {
      if (!read_more(timeout_ms)) return false;
    }
    return true;
  }
  // True when the host closes the connection within `timeout_ms`.
  bool closed_within(int timeout_ms) {
    while (!closed_) {
      if (!read_more(timeout_ms)) return closed_;
    }
    return true;
  }
  const std::string& received() const { return received_; }
  // "200", "403"...: the status of the first answer, once its head has come.
  std::string status() {
    if (!read_until("\r\n\r\n")) return "none";
    return received_.substr(9, 3);
  }

 private:
  bool read_more(int timeout_ms) {
    if (closed_) return false;
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, timeout_ms) <= 0) return false;
    char buffer[65536];
    ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) {
      closed_ = true;
      return false;
    }
    received_.append(buffer, static_cast<size_t>(got));
    return true;
  }

  int fd_;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

struct Ask {
  std::optional<std::string> host;
  std::optional<std::string> origin;
  std::string more = "";  // further header lines
};

std::string request_of(const Ask& ask, bool websocket, int port) {
  std::string text = "GET / HTTP/1.1\r\n";
  if (ask.host) text += "Host: " + with_port(*ask.host, port) + "\r\n";
  if (ask.origin) text += "Origin: " + with_port(*ask.origin, port) + "\r\n";
  text += ask.more;
  if (websocket) text += kWebSocketHeaders;
  return text + "\r\n";
}

// Asks for the page and for the WebSocket: true when both are served
// (200 and 101), false when both are refused as the page must refuse (403
// with its short body, then the close); a mix fails the test.
bool served(const std::string& address, int port, const Ask& ask) {
  int served = 0;
  for (bool websocket : {false, true}) {
    RawConnection connection(address, port);
    EXPECT_TRUE(connection.connected());
    connection.send(request_of(ask, websocket, port));
    std::string status = connection.status();
    if (status == (websocket ? "101" : "200")) {
      ++served;
      continue;
    }
    EXPECT_EQ(status, "403") << connection.received();
    EXPECT_TRUE(connection.closed_within(5000)) << "a refused connection stays open";
    EXPECT_TRUE(connection.received().ends_with("\r\n\r\nForbidden\n")) << connection.received();
  }
  EXPECT_NE(served, 1) << "the page and its WebSocket were answered differently";
  return served == 2;
}

TEST(WebOrigin, OnlyRequestsThatNameThisHostAreServed) {
  TempDataDir dir;
  dir.write_file("vindel.toml", "web-name = [\"bbs.example\", \"proxy.example:443\"]\n");
  auto host = serve_web(dir, {"--config", dir.file_path("vindel.toml")});
  int port = web_port_of(*host);
  ASSERT_GT(port, 0) << host->log();
  const std::string long_origin = "http://evil.example:{port}/" + std::string(2000, 'a');
  struct Case {
    Ask ask;
    bool served;
  } cases[] = {
      // The port's own address and, on a loopback port, the loopback names.
      {{"127.0.0.1:{port}", std::nullopt}, true},  // no Origin: no browser, served as ever
      {{"127.0.0.1:{port}", "http://127.0.0.1:{port}"}, true},
      {{"localhost:{port}", "http://localhost:{port}"}, true},
      {{"LocalHost:{port}", "http://LOCALHOST:{port}"}, true},
      {{"[::1]:{port}", "http://[0:0::1]:{port}"}, true},
      // The sysop's names: on the port itself or behind a proxy on 80 or
      // 443, and a name with a port on that one only.
      {{"bbs.example:{port}", "http://bbs.example:{port}"}, true},
      {{"BBS.example", "https://bbs.example"}, true},
      {{"proxy.example", "https://proxy.example"}, true},
      {{"proxy.example:443", "https://proxy.example:443"}, true},
      // DNS rebinding: a name of another site that resolves here.
      {{"evil.example:{port}", "http://evil.example:{port}"}, false},
      {{"evil.example:{port}", std::nullopt}, false},
      // A page of another site.
      {{"127.0.0.1:{port}", "http://evil.example:{port}"}, false},
      {{"127.0.0.1:{port}", "http://127.0.0.1:1"}, false},
      {{"bbs.example:81", "http://bbs.example:81"}, false},
      {{"proxy.example", "http://proxy.example"}, false},  // port 80
      {{"proxy.example:{port}", std::nullopt}, false},
      // An Origin the host cannot read is no missing Origin.
      {{"127.0.0.1:{port}", long_origin}, false},
      {{"127.0.0.1:{port}", "null"}, false},
      {{"127.0.0.1:{port}", "garbage"}, false},
      {{"127.0.0.1:{port}", ""}, false},
      {{"127.0.0.1:{port}", "http://127.0.0.1:{port}/"}, false},
      {{"127.0.0.1:{port}", "http://127.0.0.1:{port}", "Origin: http://127.0.0.1:{port}\r\n"}, false},
      // A Host missing, twice, or more than a host.
      {{std::nullopt, std::nullopt}, false},
      {{"127.0.0.1:{port}", std::nullopt, "Host: 127.0.0.1:{port}\r\n"}, false},
      {{"user@127.0.0.1:{port}", std::nullopt}, false},
      {{"127.0.0.1:{port}:80", std::nullopt}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(served("127.0.0.1", port, c.ask), c.served)
        << "Host " << c.ask.host.value_or("(none)") << ", Origin " << c.ask.origin.value_or("(none)").substr(0, 60);
  }
  // The log names the peer and what it sent, cut short.
  EXPECT_TRUE(host->wait_for_log("web: refused a request from 127.0.0.1:")) << host->log();
  EXPECT_TRUE(host->wait_for_log("for another host (Host \"evil.example:" + std::to_string(port) + "\")"))
      << host->log();
  EXPECT_TRUE(host->wait_for_log("opened by the page of another site (Origin \"garbage\")")) << host->log();
  EXPECT_TRUE(host->wait_for_log("with an Origin too long to read")) << host->log();
  EXPECT_EQ(host->log().find(std::string(200, 'a')), std::string::npos);
  EXPECT_EQ(host->stop(SIGTERM), 0) << host->log();
}

TEST(WebOrigin, OnAnyAddressTheHostIsTheAddressTheCallerReached) {
  TempDataDir dir;
  auto host = serve_web(dir, {"--web-address", "0.0.0.0", "--web-name", "one.example", "--web-name", "two.example"});
  int port = web_port_of(*host);
  ASSERT_GT(port, 0) << host->log();
  EXPECT_TRUE(served("127.0.0.2", port, {"127.0.0.2:{port}", "http://127.0.0.2:{port}"}));
  EXPECT_TRUE(served("127.0.0.2", port, {"two.example:{port}", "http://one.example:{port}"}));
  // Another of the machine's addresses than the one reached, and the
  // loopback names of a port that is not only on the loopback.
  EXPECT_FALSE(served("127.0.0.2", port, {"127.0.0.1:{port}", std::nullopt}));
  EXPECT_FALSE(served("127.0.0.2", port, {"localhost:{port}", "http://localhost:{port}"}));
  EXPECT_EQ(host->stop(SIGTERM), 0) << host->log();
}

TEST(WebOrigin, TheHostDoesNotStartWithANameThatIsNoHostName) {
  TempDataDir dir;
  for (const char* name : {"http://bbs.example", "bbs.example/page", "bbs.example:99999", ""}) {
    auto host = serve_web(dir, {"--web-name", name});
    EXPECT_EQ(host->wait(), 1) << name;
    EXPECT_TRUE(host->wait_for_log("is no host name")) << host->log();
  }
}

TEST(WebOrigin, HttpTwoIsNeverSpoken) {
  TempDataDir dir;
  auto host = serve_web(dir);
  int port = web_port_of(*host);
  ASSERT_GT(port, 0) << host->log();
  {
    // An h2c upgrade is let be: the page comes over HTTP/1.1.
    RawConnection connection("127.0.0.1", port);
    connection.send(with_port("GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: Upgrade, HTTP2-Settings\r\n"
                              "Upgrade: h2c\r\nHTTP2-Settings: AAMAAABkAARAAAAAAAIAAAAA\r\n\r\n",
                              port));
    ASSERT_TRUE(connection.read_until("</html>\n")) << connection.received();
    EXPECT_TRUE(connection.received().starts_with("HTTP/1.1 200 OK\r\n")) << connection.received();
    // The same connection then takes the next request in HTTP/1.1, not HTTP/2.
    connection.send(with_port("GET /favicon.svg HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n", port));
    ASSERT_TRUE(connection.read_until("</svg>")) << connection.received();
    EXPECT_NE(connection.received().find("</html>\nHTTP/1.1 200 OK\r\ncontent-type: image/svg+xml\r\n"),
              std::string::npos);
  }
  {
    // HTTP/2 with prior knowledge is no request.
    RawConnection connection("127.0.0.1", port);
    connection.send("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
    EXPECT_EQ(connection.status(), "400");
    EXPECT_TRUE(connection.closed_within(5000));
  }
  EXPECT_EQ(host->stop(SIGTERM), 0) << host->log();
}

// A text frame from a client: masked as browsers send, or not.
std::string text_frame(const std::string& text, bool masked) {
  std::string frame = {static_cast<char>(0x81), static_cast<char>((masked ? 0x80 : 0) | text.size())};
  const std::string key = "\x12\x34\x56\x78";
  if (!masked) return frame + text;
  frame += key;
  for (size_t i = 0; i < text.size(); ++i) frame += static_cast<char>(text[i] ^ key[i % 4]);
  return frame;
}

TEST(WebOrigin, AnUnmaskedFrameEndsTheWebSocket) {
  TempDataDir dir;
  auto host = serve_web(dir);
  int port = web_port_of(*host);
  ASSERT_GT(port, 0) << host->log();
  for (bool masked : {true, false}) {
    RawConnection connection("127.0.0.1", port);
    connection.send(request_of({"127.0.0.1:{port}", "http://127.0.0.1:{port}"}, true, port));
    ASSERT_EQ(connection.status(), "101") << connection.received();
    ASSERT_TRUE(connection.read_until("Name: ")) << connection.received();
    size_t greeted = connection.received().size();
    // A resize: a message of the page's protocol, well-formed but for the mask.
    connection.send(text_frame("r100,30", masked));
    if (masked) {
      EXPECT_FALSE(connection.closed_within(500)) << connection.received();
      continue;
    }
    ASSERT_TRUE(connection.closed_within(5000)) << "an unmasked frame was taken";
    // A close frame of 1002 (protocol error), then nothing more.
    std::string close = connection.received().substr(greeted);
    ASSERT_GE(close.size(), 4u);
    EXPECT_EQ(close[0], '\x88') << close;
    EXPECT_EQ(close.substr(2, 2), "\x03\xea") << close;
    EXPECT_EQ(close.size(), 2 + static_cast<size_t>(close[1])) << close;
  }
  EXPECT_TRUE(host->wait_for_log("web: closing the WebSocket of 127.0.0.1:")) << host->log();
  EXPECT_EQ(host->stop(SIGTERM), 0) << host->log();
}

}  // namespace
