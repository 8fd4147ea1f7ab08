// The callers' side of a load benchmark: one telnet caller at the door's
// main menu plays hand after hand flat out (P at the menu, B at the bet
// prompt) until a deadline, timing each line from its send to the next
// prompt. Shared by serve_load_bench (one host on the loopback) and
// cluster_load_bench (hosts behind HAProxy on the cluster's machines).
//
//   bench::CallerCounts counts;
//   bench::play_until(caller, Clock::now() + std::chrono::seconds(3), counts);
//   counts.hands, counts.deal_latencies_ns, counts.stuck ...
//   double p99 = bench::percentile_ms(latencies, 0.99);
#ifndef TALVO_BENCH_HAND_LOOP_H_
#define TALVO_BENCH_HAND_LOOP_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/telnet/telnet_test_client.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline const std::string kMenu = "<P>lay   <T>op Ten   <E>xit";
inline const std::string kBet = "<B>et  <R>aise  <S>kip  <H>elp";

struct CallerCounts {
  long hands = 0;
  std::vector<int64_t> deal_latencies_ns;  // after P, one a hand
  std::vector<int64_t> bet_latencies_ns;   // after B, when the hand asked for a bet
  bool stuck = false;                      // a prompt did not come within 30 s
};

// Sends `line` and reads until the menu or the bet prompt has come; returns
// the prompt (null when none came in time), the wait in `latency_ns`.
const std::string* answer(testing_support::TelnetTestClient& caller, const std::string& line, int64_t& latency_ns);

// Hands until `end`, starting and ending at the menu.
void play_until(testing_support::TelnetTestClient& caller, Clock::time_point end, CallerCounts& counts);

// The value below which `fraction` of `values` lie, in milliseconds (0 for
// none); reorders `values`.
double percentile_ms(std::vector<int64_t>& values, double fraction);

}  // namespace bench

#endif  // TALVO_BENCH_HAND_LOOP_H_
