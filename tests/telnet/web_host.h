// A `vindel-host serve` for the browser terminal's tests: telnet and the
// web port both on ports the host picks, the probe door as its door, the
// users' file in the test's data folder.
//
//   TempDataDir dir;
//   auto host = serve_web(dir, {"--web-name", "bbs.example"});
//   int port = web_port_of(*host);             // -1 when it did not listen
#ifndef TALVO_TESTS_TELNET_WEB_HOST_H_
#define TALVO_TESTS_TELNET_WEB_HOST_H_

#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_data_dir.h"
#include "tests/telnet/host_process.h"

namespace testing_support {

// `options` go after serve's own, before the door.
std::unique_ptr<HostProcess> serve_web(const TempDataDir& dir, std::vector<std::string> options = {});

// The port of the host's "web: listening on ... port N" line, or -1 when
// none came within 10 seconds.
int web_port_of(HostProcess& host);

}  // namespace testing_support

#endif  // TALVO_TESTS_TELNET_WEB_HOST_H_
