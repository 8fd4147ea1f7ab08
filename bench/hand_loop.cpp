/*
 * Plays one caller's hands by sending a line, timing the wait for the next prompt and sorting the
 * waits into deals and bets. The prompt that comes back decides whether a hand needs a second
 * line.
 */
#include "bench/hand_loop.h"

#include <algorithm>

namespace bench {

const std::string* answer(testing_support::TelnetTestClient& caller, const std::string& line, int64_t& latency_ns) {
  const Clock::time_point sent = Clock::now();
  caller.send_line(line);
  for (;;) {
    const std::string& shown = caller.pending();
    // The result points at the shared constant itself, so callers can compare addresses instead of
    // text.
    const std::string* prompt = shown.find(kBet) != std::string::npos    ? &kBet
                                : shown.find(kMenu) != std::string::npos ? &kMenu
                                                                         : nullptr;
    if (prompt != nullptr) {
      latency_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - sent).count();
      caller.take();
      return prompt;
    }
    if (Clock::now() - sent > std::chrono::seconds(30) || !caller.read_more(1000)) return nullptr;
  }
}

void play_until(testing_support::TelnetTestClient& caller, Clock::time_point end, CallerCounts& counts) {
  int64_t latency = 0;
  // The deadline is tested only between hands, so a hand begun just before it is still played out
  // and counted.
  while (Clock::now() < end) {
    const std::string* prompt = answer(caller, "P", latency);
    if (prompt == nullptr) {
      counts.stuck = true;
      return;
    }
    counts.deal_latencies_ns.push_back(latency);
    if (prompt == &kBet) {
      // Only the menu will do here: a second bet prompt also marks the caller stuck.
      if (answer(caller, "B", latency) != &kMenu) {
        counts.stuck = true;
        return;
      }
      counts.bet_latencies_ns.push_back(latency);
    }
    ++counts.hands;
  }
}

double percentile_ms(std::vector<int64_t>& values, double fraction) {
  if (values.empty()) return 0;
  // Ten values at 0.50 give index 5, the sixth smallest; the cap keeps a fraction of 1 inside the
  // vector.
  size_t at = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
  std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
  return static_cast<double>(values[at]) / 1e6;
}

}  // namespace bench
