// A busy host: telnet callers playing flat out against the real
// `vindel-host serve` (64 nodes, a real door process per caller, one data
// directory), all logged in once and waiting at the door's main menu:
//
//   BM_LoginsAtOnce/now      64 callers send their passwords at the same
//                            moment: the host's peak resident memory
//                            (VmHWM) once all are through (counter
//                            host_peak_mib).
//   BM_ServeLoad/now/C       C of them (1, 16, 64) play hand after hand for
//                            a window of kWindowSeconds: P at the menu, B
//                            at the bet prompt. Counters: hands_per_s, the
//                            line latency from a line sent to the next
//                            prompt come (p50_ms, p99_ms), the host's CPU
//                            time per hand (host_cpu_us_per_hand, from
//                            /proc) and its share of one core (host_cpu);
//                            the doors' and the callers' CPU time per hand
//                            (doors_cpu_us_per_hand, callers_cpu_us_per_hand),
//                            lines per hand and the machine's cores, from
//                            which bench/run works out the most hands a
//                            second this machine could play. The p99 of the
//                            line that deals (P: the table's texts and
//                            the bet prompt, a round trip to the host
//                            each) and of the line that bets (B: card
//                            three and the menu) apart: deal_p99_ms,
//                            bet_p99_ms.
//
// Every caller is one thread of this process with a blocking socket; the
// host and its doors run as they do for real callers.
//
// With BENCH_BASELINE_HOST naming another vindel-host binary (an earlier
// build: bench/run --baseline REV), each benchmark also runs against that
// host, with the same door and its own callers, as .../baseline, so that
// the two compare within one run on the same machine.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/hand_loop.h"
#include "bench/proc_status.h"
#include "tests/support/run_process.h"
#include "tests/support/temp_data_dir.h"
#include "tests/telnet/host_process.h"
#include "tests/telnet/telnet_test_client.h"
#include "tests/telnet/visit_driver.h"

namespace {

using bench::CallerCounts;
using bench::Clock;
using bench::percentile_ms;
using testing_support::HostProcess;
using testing_support::TelnetTestClient;

constexpr int kCallers = 64;
constexpr int kWindowSeconds = 3;
constexpr const char* kPassword = "bench-load-pw";

std::string program(const std::string& name) {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/" + name;
}

std::string caller_name(int caller) { return "Bench Caller " + std::to_string(caller + 1); }

// Field `index` (from 1, as proc(5) counts) of /proc/PID/stat.
long stat_field(int pid, int index) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int at = 3; at <= index && rest >> field; ++at) {
  }
  return std::stol(field);
}

double cpu_seconds(int pid) {
  return static_cast<double>(stat_field(pid, 14) + stat_field(pid, 15)) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The CPU time of every process whose parent is `pid` (the host's doors).
double children_cpu_seconds(int pid) {
  double total = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    try {
      const int child = std::stoi(name);
      if (stat_field(child, 4) == pid) total += cpu_seconds(child);
    } catch (const std::exception&) {
      // gone since the listing
    }
  }
  return total;
}

// The CPU time of this process: the callers' threads.
double own_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The host, the accounts and every caller at the door's main menu, made
// once for the whole run.
class LoadRig {
 public:
  // `limits_options`: the options that lift the host's limits per address
  // and on the login pool, so that 64 callers from the loopback may log in
  // together (empty for an earlier host that has no such limits).
  LoadRig(const std::string& host_program, const std::vector<std::string>& limits_options) {
    data_.write_basics("bench");
    // Eight at a time, each tried again when the database was busy.
    std::vector<std::thread> adding;
    std::vector<std::string> failures(kCallers);
    for (int first = 0; first < 8; ++first) {
      adding.emplace_back([&, first] {
        for (int caller = first; caller < kCallers; caller += 8) {
          for (int attempt = 0; attempt < 5; ++attempt) {
            testing_support::ProcessResult added = testing_support::run_process(
                {host_program, "user", "add", caller_name(caller), "--users", users()}, std::string(kPassword) + "\n");
            failures[caller] = added.exit_code == 0 ? "" : added.error;
            if (added.exit_code == 0) break;
          }
        }
      });
    }
    for (std::thread& thread : adding) thread.join();
    for (const std::string& failure : failures) {
      if (!failure.empty()) throw std::runtime_error("vindel-host user add failed: " + failure);
    }
    std::vector<std::string> argv = {host_program, "serve", "--nodes", std::to_string(kCallers), "--port", "0",
                                     "--users", users(), "--idle", "0"};
    argv.insert(argv.end(), limits_options.begin(), limits_options.end());
    argv.insert(argv.end(), {"--", program("talvo"), data_.prefix()});
    host_ = std::make_unique<HostProcess>(argv);
    const int port = host_->wait_for_port();
    if (port <= 0) throw std::runtime_error("the host did not listen: " + host_->log());
    for (int caller = 0; caller < kCallers; ++caller) {
      callers_.push_back(std::make_unique<TelnetTestClient>(port));
      if (!callers_.back()->wait_for("Name: ", 30000)) throw std::runtime_error("no name prompt");
      callers_.back()->send_line(caller_name(caller));
    }
    for (auto& caller : callers_) {
      if (!caller->wait_for("Password: ", 30000)) throw std::runtime_error("no password prompt");
    }
    for (auto& caller : callers_) caller->send_line(kPassword);
    for (auto& caller : callers_) {
      if (!caller->wait_for("Use ANSI colour (Y/N) [", 60000)) throw std::runtime_error("a login failed");
    }
    login_peak_kib_ = bench::status_kib(std::to_string(host_->pid()), "VmHWM:");
    for (auto& caller : callers_) {
      caller->send_line("n");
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

  int host_pid() const { return host_->pid(); }
  long login_peak_kib() const { return login_peak_kib_; }
  TelnetTestClient& caller(int index) { return *callers_[static_cast<size_t>(index)]; }

 private:
  std::string users() const { return accounts_.file_path("users.db"); }

  testing_support::TempDataDir data_;
  testing_support::TempDataDir accounts_;
  std::unique_ptr<HostProcess> host_;
  std::vector<std::unique_ptr<TelnetTestClient>> callers_;
  long login_peak_kib_ = -1;
};

// The rig of this build's host, or of the baseline host.
LoadRig& rig(bool baseline) {
  const std::vector<std::string> limits = {"--per-address", "0", "--login-pool", std::to_string(kCallers),
                                           "--login-time", "600"};
  if (baseline) {
    // An earlier host without those limits takes BENCH_BASELINE_LIMITS=none.
    const char* baseline_limits = std::getenv("BENCH_BASELINE_LIMITS");
    const bool none = baseline_limits != nullptr && std::string(baseline_limits) == "none";
    static LoadRig earlier(std::getenv("BENCH_BASELINE_HOST"), none ? std::vector<std::string>{} : limits);
    return earlier;
  }
  static LoadRig now(program("vindel-host"), limits);
  return now;
}

void BM_LoginsAtOnce(benchmark::State& state, bool baseline) {
  for (auto _ : state) state.SetIterationTime(1);
  state.counters["host_peak_mib"] = static_cast<double>(rig(baseline).login_peak_kib()) / 1024.0;
}

void BM_ServeLoad(benchmark::State& state, bool baseline) {
  const int callers = static_cast<int>(state.range(0));
  LoadRig& load = rig(baseline);
  for (auto _ : state) {
    std::vector<CallerCounts> counts(static_cast<size_t>(callers));
    const double cpu_before = cpu_seconds(load.host_pid());
    const double doors_cpu_before = children_cpu_seconds(load.host_pid());
    const double callers_cpu_before = own_cpu_seconds();
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::seconds(kWindowSeconds);
    std::vector<std::thread> threads;
    for (int caller = 0; caller < callers; ++caller) {
      threads.emplace_back(
          [&, caller] { bench::play_until(load.caller(caller), end, counts[static_cast<size_t>(caller)]); });
    }
    for (std::thread& thread : threads) thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double host_cpu = cpu_seconds(load.host_pid()) - cpu_before;
    const double callers_cpu = own_cpu_seconds() - callers_cpu_before;
    const double doors_cpu = children_cpu_seconds(load.host_pid()) - doors_cpu_before;
    long hands = 0;
    std::vector<int64_t> latencies;
    std::vector<int64_t> deal_latencies;
    std::vector<int64_t> bet_latencies;
    for (const CallerCounts& count : counts) {
      if (count.stuck) {
        state.SkipWithError("a caller got no prompt");
        return;
      }
      hands += count.hands;
      deal_latencies.insert(deal_latencies.end(), count.deal_latencies_ns.begin(), count.deal_latencies_ns.end());
      bet_latencies.insert(bet_latencies.end(), count.bet_latencies_ns.begin(), count.bet_latencies_ns.end());
    }
    latencies.insert(latencies.end(), deal_latencies.begin(), deal_latencies.end());
    latencies.insert(latencies.end(), bet_latencies.begin(), bet_latencies.end());
    state.SetIterationTime(seconds);
    state.counters["hands_per_s"] = static_cast<double>(hands) / seconds;
    state.counters["p50_ms"] = percentile_ms(latencies, 0.50);
    state.counters["p99_ms"] = percentile_ms(latencies, 0.99);
    state.counters["deal_p99_ms"] = percentile_ms(deal_latencies, 0.99);
    state.counters["bet_p99_ms"] = percentile_ms(bet_latencies, 0.99);
    state.counters["host_cpu_us_per_hand"] = hands > 0 ? host_cpu * 1e6 / static_cast<double>(hands) : 0;
    state.counters["host_cpu"] = host_cpu / seconds;
    state.counters["doors_cpu_us_per_hand"] = hands > 0 ? doors_cpu * 1e6 / static_cast<double>(hands) : 0;
    state.counters["callers_cpu_us_per_hand"] = hands > 0 ? callers_cpu * 1e6 / static_cast<double>(hands) : 0;
    state.counters["lines_per_hand"] = hands > 0 ? static_cast<double>(latencies.size()) / static_cast<double>(hands) : 0;
    state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
  }
}
void register_benchmarks(const char* which, bool baseline) {
  benchmark::RegisterBenchmark((std::string("BM_LoginsAtOnce/") + which).c_str(), BM_LoginsAtOnce, baseline)
      ->Arg(kCallers)
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(1);
  benchmark::RegisterBenchmark((std::string("BM_ServeLoad/") + which).c_str(), BM_ServeLoad, baseline)
      ->Arg(1)
      ->Arg(16)
      ->Arg(64)
      ->UseManualTime()
      ->Unit(benchmark::kSecond)
      ->Iterations(1);
}

}  // namespace

int main(int argc, char** argv) {
  register_benchmarks("now", false);
  const char* baseline = std::getenv("BENCH_BASELINE_HOST");
  if (baseline != nullptr && *baseline != '\0') register_benchmarks("baseline", true);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
