// A `vindel-host serve` for the access tests: a free loopback port, its own
// user database, the door given, and what a test reads of the running host
// (its resident memory, its log), optionally started through a launcher.
//
//   ServedHost host({build_bin("probe_door")}, {"--hold-after", "3"});
//   ServedHost low({build_bin("probe_door")}, {}, {"prlimit", "--nofile=64:256"});
//   ServedHost shared({build_bin("probe_door")}, {}, {}, server->new_database());  // users in PostgreSQL
//   host.add_user("Ann Example", "ann-secret-1");
//   TelnetTestClient caller(host.port);
//   EXPECT_LT(host.resident_kib(), 256 * 1024);
#ifndef TALVO_TESTS_ACCESS_SERVED_HOST_H_
#define TALVO_TESTS_ACCESS_SERVED_HOST_H_

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_process.h"
#include "tests/support/temp_data_dir.h"
#include "tests/telnet/host_process.h"

namespace testing_support {

struct ServedHost {
  // `launcher`: the words before the host's own, a program that execs it.
  // `users`: the user database (empty: users.db in a directory of its own).
  explicit ServedHost(std::vector<std::string> door, std::vector<std::string> options = {},
                      std::vector<std::string> launcher = {}, std::string users = "")
      : door_(std::move(door)), launcher_(std::move(launcher)), users_(std::move(users)) {
    options_ = std::move(options);
    start();
  }
  // Starts the host (again, after stop()) on the same database.
  void start() {
    std::vector<std::string> argv = launcher_;
    argv.insert(argv.end(), {build_bin("vindel-host"), "serve", "--port", "0", "--users", users(), "--idle", "0"});
    argv.insert(argv.end(), options_.begin(), options_.end());
    argv.push_back("--");
    argv.insert(argv.end(), door_.begin(), door_.end());
    process = std::make_unique<HostProcess>(argv);
    port = process->wait_for_port();
  }
  std::string users() const { return users_.empty() ? accounts.file_path("users.db") : users_; }
  // The port of the log's "ssh: listening on ... port N" (`way` "ssh"), or -1.
  int port_of(const std::string& way) const {
    const std::string said = way + ": listening on ";
    if (!process->wait_for_log(said)) return -1;
    const std::string log = process->log();
    const size_t at = log.find(" port ", log.find(said));
    return at == std::string::npos ? -1 : std::atoi(log.c_str() + at + 6);
  }
  int add_user(const std::string& name, const std::string& password, bool sysop = false) const {
    std::vector<std::string> argv = {build_bin("vindel-host"), "user", "add", name, "--users", users()};
    if (sysop) argv.push_back("--sysop");
    return run_process(argv, password + "\n").exit_code;
  }
  // A line of /proc/PID/status or /proc/PID/limits that begins with `key`.
  std::string proc_line(const std::string& file, const std::string& key) const {
    std::ifstream in("/proc/" + std::to_string(process->pid()) + "/" + file);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(key, 0) == 0) return line;
    }
    return "";
  }
  // VmRSS, or -1 when the host is gone.
  long resident_kib() const {
    std::istringstream line(proc_line("status", "VmRSS:"));
    std::string key;
    long kib = -1;
    line >> key >> kib;
    return kib;
  }

  TempDataDir accounts;
  std::unique_ptr<HostProcess> process;
  int port = -1;

 private:
  std::vector<std::string> door_;
  std::vector<std::string> launcher_;
  std::vector<std::string> options_;
  std::string users_;
};

}  // namespace testing_support

#endif  // TALVO_TESTS_ACCESS_SERVED_HOST_H_
