// What hostile callers get from `vindel-host serve` (the real host, on a
// loopback port, the probe door behind it):
//
//   BM_CallersWhoNeverRead   64 callers at the name prompt press Enter again
//                            and again and read nothing; the host's resident
//                            memory once they have all stalled.
//   BM_RedialledGuesses      an attacker on one address guesses a password
//                            for a minute, three calls at once (the most one
//                            address may have logging in), hanging up and
//                            calling again after each answer; the wrong
//                            answers it got per minute.
//
// Both are one iteration; the figures are counters (bench/run's table).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_process.h"
#include "tests/support/temp_data_dir.h"
#include "tests/telnet/host_process.h"
#include "tests/telnet/telnet_test_client.h"

namespace {

using testing_support::build_bin;
using testing_support::HostProcess;
using testing_support::TelnetTestClient;
using Clock = std::chrono::steady_clock;

long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

std::vector<std::string> serve_argv(const testing_support::TempDataDir& dir, std::vector<std::string> options) {
  std::vector<std::string> argv = {build_bin("vindel-host"), "serve", "--port", "0", "--users",
                                   dir.file_path("users.db"), "--idle", "0"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back("--");
  argv.push_back(build_bin("probe_door"));
  return argv;
}

void BM_CallersWhoNeverRead(benchmark::State& state) {
  const int callers = static_cast<int>(state.range(0));
  for (auto _ : state) {
    testing_support::TempDataDir dir;
    HostProcess host(serve_argv(dir, {"--login-pool", std::to_string(callers), "--per-address", "0"}));
    const int port = host.wait_for_port();
    const long before = resident_kib(host.pid());
    std::vector<int> sockets;
    for (int i = 0; i < callers; ++i) sockets.push_back(testing_support::connect_from("127.0.0.1", port));
    const std::string enters(64 * 1024, '\r');
    // Each caller sends until the host has taken nothing for two seconds.
    std::vector<bool> stalled(sockets.size(), false);
    size_t sent = 0;
    for (size_t done = 0; done < sockets.size();) {
      done = 0;
      for (size_t i = 0; i < sockets.size(); ++i) {
        if (stalled[i]) {
          ++done;
          continue;
        }
        pollfd ready{sockets[i], POLLOUT, 0};
        if (poll(&ready, 1, 2000) <= 0) {
          stalled[i] = true;
          continue;
        }
        ssize_t count = send(sockets[i], enters.data(), enters.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count > 0) sent += static_cast<size_t>(count);
        if (count < 0 && errno != EAGAIN) stalled[i] = true;
      }
    }
    const long after = resident_kib(host.pid());
    state.SetIterationTime(1);
    state.counters["host_rss_kib_before"] = static_cast<double>(before);
    state.counters["host_rss_kib"] = static_cast<double>(after);
    state.counters["enters_taken_per_caller"] = static_cast<double>(sent) / callers;
    for (int fd : sockets) close(fd);
  }
}
BENCHMARK(BM_CallersWhoNeverRead)->Arg(64)->UseManualTime()->Iterations(1);

void BM_RedialledGuesses(benchmark::State& state) {
  for (auto _ : state) {
    testing_support::TempDataDir dir;
    testing_support::run_process({build_bin("vindel-host"), "user", "add", "Sue Sysop", "--sysop", "--users",
                                  dir.file_path("users.db")},
                                 "the-real-one-1\n");
    HostProcess host(serve_argv(dir, {}));
    const int port = host.wait_for_port();
    std::atomic<int> answers{0};
    const auto end = Clock::now() + std::chrono::seconds(60);
    std::vector<std::thread> attackers;
    for (int line = 0; line < 3; ++line) {
      attackers.emplace_back([&, line] {
        for (int guess = 0; Clock::now() < end; ++guess) {
          TelnetTestClient caller(port);
          if (!caller.wait_for("Name: ")) continue;
          caller.send_line("Sue Sysop");
          if (!caller.wait_for("Password: ")) continue;
          caller.send_line("guess-" + std::to_string(line) + "-" + std::to_string(guess));
          const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
          if (left > 0 && caller.wait_for("Wrong password.", left)) ++answers;
        }
      });
    }
    for (std::thread& each : attackers) each.join();
    state.SetIterationTime(60);
    state.counters["wrong_answers_per_minute"] = answers.load();
    state.counters["held"] = host.log().find("logins to Sue Sysop are held") != std::string::npos ? 1 : 0;
  }
}
BENCHMARK(BM_RedialledGuesses)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
