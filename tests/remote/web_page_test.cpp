// The page of `vindel-host serve --web-port`, fetched with curl: what is
// served (the page's files byte for byte, nothing else), its security
// headers, HTTPS with --web-cert/--web-key, and refusals at the start.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_process.h"
#include "tests/support/temp_data_dir.h"
#include "tests/telnet/host_process.h"
#include "tests/telnet/web_host.h"

namespace {

using testing_support::build_dir;
using testing_support::run_process;
using testing_support::serve_web;
using testing_support::TempDataDir;
using testing_support::web_port_of;

// Binary, so that comparisons are byte for byte. A file that cannot be opened gives an empty
// string, not an error.
std::string file_bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

struct Fetched {
  std::string status;
  std::string headers;
  std::string body;
};

// GET with curl; `status` is "000" when no HTTP answer came.
Fetched fetch(const std::string& url, const std::string& headers_file) {
  // --path-as-is sends "/../" as written, where curl would otherwise resolve it before the host
  // saw it. -k accepts the self-signed certificate of the HTTPS test, -D puts the headers in a
  // file, and -w adds a newline and the status after the body.
  auto result = run_process({"curl", "-sk", "--path-as-is", "-D", headers_file, "-w", "\n%{http_code}", url}, "");
  Fetched fetched;
  // The last newline is the one from -w, whatever the body holds: "<p>\n" with status 200 arrives
  // as "<p>\n\n200" and splits into "<p>\n" and "200".
  size_t cut = result.output.rfind('\n');
  fetched.status = result.output.substr(cut + 1);
  fetched.body = result.output.substr(0, cut);
  fetched.headers = file_bytes(headers_file);
  return fetched;
}

TEST(WebPage, ServesThePagesFilesWithAStrictPolicyAndNothingElse) {
  TempDataDir dir;
  auto host = serve_web(dir);
  int port = web_port_of(*host);
  ASSERT_GT(port, 0) << host->log();
  EXPECT_NE(host->log().find("web: listening on 127.0.0.1 port "), std::string::npos);  // loopback unless told
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  // The expected bytes come from the build's own copy of the page, so a change to the page needs
  // no change here.
  const std::string page_dir = build_dir() + "/share/talvo/web/";
  struct Case {
    const char* path;
    const char* file;
    const char* type;
  } served[] = {
      {"/", "index.html", "text/html; charset=utf-8"},
      {"/talvo.js", "talvo.js", "text/javascript; charset=utf-8"},
      {"/xterm.js", "xterm.js", "text/javascript; charset=utf-8"},
      {"/xterm.css", "xterm.css", "text/css; charset=utf-8"},
      {"/favicon.svg", "favicon.svg", "image/svg+xml"},
  };
  for (const Case& c : served) {
    Fetched got = fetch(base + c.path, dir.file_path("headers"));
    EXPECT_EQ(got.status, "200") << c.path;
    EXPECT_EQ(got.body, file_bytes(page_dir + c.file)) << c.path;
    // The "\r\n" in the search makes the value match to its end, so an extra parameter after the
    // type would fail.
    EXPECT_NE(got.headers.find(std::string("content-type: ") + c.type + "\r\n"), std::string::npos) << got.headers;
    // The whole policy is compared as one string: a source added to it, or a changed order, has to
    // be changed here as well.
    EXPECT_NE(got.headers.find("content-security-policy: default-src 'none'; script-src 'self'; style-src 'self'; "
                               "connect-src 'self'; img-src 'self'; font-src 'self'; base-uri 'none'; "
                               "form-action 'none'; frame-ancestors 'none'\r\n"),
              std::string::npos)
        << got.headers;
    EXPECT_NE(got.headers.find("x-content-type-options: nosniff\r\n"), std::string::npos) << got.headers;
  }
  // A near miss of a real name, climbing out of the directory both plainly and percent-encoded, a
  // directory in front of a served file, and a file that goes with a served one but is not in the
  // table.
  for (const char* path : {"/index.htm", "/../CMakeLists.txt", "/%2e%2e/%2e%2e/etc/passwd", "/web/index.html",
                           "/xterm.js.map"}) {
    Fetched got = fetch(base + path, dir.file_path("headers"));
    EXPECT_EQ(got.status, "404") << path;
    // "root:" is how a Unix password file usually begins, so it would show that file's contents
    // even under a 404.
    EXPECT_EQ(got.body.find("root:"), std::string::npos) << path;
  }
  EXPECT_EQ(host->stop(SIGTERM), 0) << host->log();
}

TEST(WebPage, WithACertificateThePortSpeaksHttpsOnly) {
  TempDataDir dir;
  const std::string cert = dir.file_path("cert.pem");
  const std::string key = dir.file_path("key.pem");
  // -nodes leaves the key without a passphrase, so the host can load it with nobody there to type
  // one.
  ASSERT_EQ(run_process({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                         "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=localhost"},
                        "")
                .exit_code,
            0);
  auto host = serve_web(dir, {"--web-cert", cert, "--web-key", key});
  int port = web_port_of(*host);
  ASSERT_GT(port, 0) << host->log();
  EXPECT_NE(host->log().find("(https)"), std::string::npos) << host->log();
  EXPECT_EQ(fetch("https://127.0.0.1:" + std::to_string(port) + "/", dir.file_path("headers")).status, "200");
  // The largest file whole (a client that would speak HTTP/2 gets HTTP/1.1).
  Fetched script = fetch("https://127.0.0.1:" + std::to_string(port) + "/xterm.js", dir.file_path("headers"));
  EXPECT_EQ(script.status, "200");
  EXPECT_EQ(script.body, file_bytes(build_dir() + "/share/talvo/web/xterm.js"));
  // Plain HTTP may end in an error status or in no answer at all ("000"), so the test rules out
  // just the page being served.
  EXPECT_NE(fetch("http://127.0.0.1:" + std::to_string(port) + "/", dir.file_path("headers")).status, "200");
  EXPECT_EQ(host->stop(SIGTERM), 0) << host->log();
}

TEST(WebPage, TheHostDoesNotStartWithoutThePageOrWithHalfACertificate) {
  TempDataDir dir;
  // Not a real certificate: the second case has to be refused for the missing key, whatever this
  // file holds. The directory has none of the page's files either, which makes it the bad
  // --web-root of the first case.
  dir.write_file("cert.pem", "x");
  struct Case {
    std::vector<std::string> options;
    const char* logged;
  } cases[] = {
      {{"--web-root", dir.path()}, "the page's file " },
      {{"--web-cert", dir.file_path("cert.pem")}, "--web-cert and --web-key go together"},
  };
  for (const Case& c : cases) {
    auto host = serve_web(dir, c.options);
    // The host must give up by itself. One that served anyway would not end with 1.
    EXPECT_EQ(host->wait(), 1) << c.logged;
    EXPECT_TRUE(host->wait_for_log(c.logged)) << host->log();
  }
}

}  // namespace
