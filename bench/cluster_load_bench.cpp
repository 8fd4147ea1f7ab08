// One board with two hosts against the same board with one, in the same
// run: telnet callers playing flat out through HAProxy on the cluster that
// tests/cluster/board_cluster.py makes (bench/run sets it up):
//
//   BM_ClusterLoad/one_host/C    C callers dial HAProxy's frontend of hostA
//                                alone, so all of them play on hostA
//   BM_ClusterLoad/two_hosts/C   C other callers dial the board's frontend,
//                                whose round robin shares them out between
//                                hostA and hostB
//
// Each set logs in once, for the whole run, and waits at the door's main
// menu; a benchmark's callers then play hand after hand for kWindowSeconds
// as serve_load_bench's do (P at the menu, B at the bet prompt), while the
// other set waits idle. Counters: hands_per_s, and the line latency from a
// line sent to the next prompt (p50_ms, p99_ms).
//
// The board is named in the environment, as board_cluster.py's `run` sets
// it: CLUSTER_CALLER_NETNS (the caller machine's network namespace, which
// this program enters before anything else, so every caller dials from
// that machine), CLUSTER_CALLER_ADDRESSES (its addresses, comma-separated,
// the callers' own addresses in turn), CLUSTER_BOARD and CLUSTER_ONE_HOST
// (ADDRESS:PORT of the two frontends), CLUSTER_CALLERS and CLUSTER_PASSWORD
// (the accounts "Cluster Caller 1" to "Cluster Caller N": N/2 a set).
// Without them every benchmark is skipped with a message saying so.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/hand_loop.h"
#include "tests/telnet/telnet_test_client.h"
#include "tests/telnet/visit_driver.h"

namespace {

using bench::Clock;
using testing_support::TelnetTestClient;

constexpr int kWindowSeconds = 3;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  for (std::string part; std::getline(stream, part, separator);) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

struct Address {
  std::string host;
  int port = 0;
};

Address address_of(const char* variable) {
  const std::string value = environment(variable);
  const size_t colon = value.rfind(':');
  if (colon == std::string::npos) throw std::runtime_error(std::string(variable) + " is not ADDRESS:PORT: " + value);
  return {value.substr(0, colon), std::stoi(value.substr(colon + 1))};
}

// Half the accounts: the callers of one set.
int callers_per_set() {
  const std::string callers = environment("CLUSTER_CALLERS");
  return callers.empty() ? 32 : std::max(1, std::stoi(callers) / 2);
}

// One set of callers, logged in through `frontend` and waiting at the main
// menu: accounts `first` + 1 to `first` + count.
class CallerSet {
 public:
  CallerSet(const Address& frontend, int first, int count) {
    const std::vector<std::string> from = split(environment("CLUSTER_CALLER_ADDRESSES"), ',');
    const std::string password = environment("CLUSTER_PASSWORD");
    if (from.empty() || password.empty()) throw std::runtime_error("CLUSTER_CALLER_ADDRESSES or CLUSTER_PASSWORD unset");
    // One after the other, so that round robin shares them out in turn.
    for (int i = 0; i < count; ++i) {
      TelnetTestClient::Options options;
      options.from = from[static_cast<size_t>(first + i) % from.size()];
      options.to = frontend.host;
      callers_.push_back(std::make_unique<TelnetTestClient>(frontend.port, options));
      if (!callers_.back()->wait_for("Name: ", 30000)) throw std::runtime_error("no name prompt: " + callers_.back()->pending());
      callers_.back()->send_line("Cluster Caller " + std::to_string(first + i + 1));
    }
    for (auto& caller : callers_) {
      if (!caller->wait_for("Password: ", 30000)) throw std::runtime_error("no password prompt");
    }
    for (auto& caller : callers_) caller->send_line(password);
    for (auto& caller : callers_) {
      if (!caller->wait_for("Use ANSI colour (Y/N) [", 90000)) throw std::runtime_error("a login failed: " + caller->pending());
      caller->send_line("n");
    }
    for (auto& caller : callers_) {
      if (!caller->wait_for("(C/U) [", 30000)) throw std::runtime_error("no charset question");
      caller->send_line("");
    }
    for (auto& caller : callers_) {
      if (std::string failed = testing_support::walk_to_menu(*caller, 60000); !failed.empty()) {
        throw std::runtime_error(failed);
      }
      caller->take();
    }
  }

  int size() const { return static_cast<int>(callers_.size()); }
  TelnetTestClient& caller(int index) { return *callers_[static_cast<size_t>(index)]; }

 private:
  std::vector<std::unique_ptr<TelnetTestClient>> callers_;
};

// The set of a benchmark, made at its first use; the one-host set takes the
// first half of the accounts.
CallerSet& set(bool two_hosts) {
  const int count = callers_per_set();
  if (two_hosts) {
    static CallerSet board(address_of("CLUSTER_BOARD"), count, count);
    return board;
  }
  static CallerSet one(address_of("CLUSTER_ONE_HOST"), 0, count);
  return one;
}

void BM_ClusterLoad(benchmark::State& state, bool two_hosts) {
  if (environment("CLUSTER_BOARD").empty()) {
    state.SkipWithError("no cluster: run through bench/run, as root, with the cluster packages installed");
    return;
  }
  CallerSet* callers = nullptr;
  try {
    callers = &set(two_hosts);
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return;
  }
  for (auto _ : state) {
    std::vector<bench::CallerCounts> counts(static_cast<size_t>(callers->size()));
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::seconds(kWindowSeconds);
    std::vector<std::thread> threads;
    for (int i = 0; i < callers->size(); ++i) {
      threads.emplace_back([&, i] { bench::play_until(callers->caller(i), end, counts[static_cast<size_t>(i)]); });
    }
    for (std::thread& thread : threads) thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    long hands = 0;
    std::vector<int64_t> latencies;
    for (const bench::CallerCounts& count : counts) {
      if (count.stuck) {
        state.SkipWithError("a caller got no prompt");
        return;
      }
      hands += count.hands;
      latencies.insert(latencies.end(), count.deal_latencies_ns.begin(), count.deal_latencies_ns.end());
      latencies.insert(latencies.end(), count.bet_latencies_ns.begin(), count.bet_latencies_ns.end());
    }
    state.SetIterationTime(seconds);
    state.counters["hands_per_s"] = static_cast<double>(hands) / seconds;
    state.counters["p50_ms"] = bench::percentile_ms(latencies, 0.50);
    state.counters["p99_ms"] = bench::percentile_ms(latencies, 0.99);
  }
}

// This process, and every thread it starts, in the caller machine's
// network namespace.
void enter_caller_machine() {
  const std::string path = environment("CLUSTER_CALLER_NETNS");
  if (path.empty()) return;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
    throw std::runtime_error("cannot enter the caller machine " + path + ": " + std::strerror(errno));
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    enter_caller_machine();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "cluster_load_bench: %s\n", error.what());
    return 1;
  }
  for (const auto& [name, two_hosts] : {std::pair{"BM_ClusterLoad/one_host", false}, {"BM_ClusterLoad/two_hosts", true}}) {
    benchmark::RegisterBenchmark(name, BM_ClusterLoad, two_hosts)
        ->Arg(callers_per_set())
        ->UseManualTime()
        ->Unit(benchmark::kSecond)
        ->Iterations(1);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
