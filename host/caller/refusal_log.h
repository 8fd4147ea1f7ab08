// The sysop's log line of a refusal that a flood repeats thousands of
// times a second: the first is logged, then at most one a minute, saying
// how many like it went unlogged since.
//
//   RefusalLog full(loop, [](std::string_view line) { log_info(line); });
//   full.refused("web: refused a connection from 192.0.2.7:51000: 80 are open");
//   // a minute on, at the next refusal:
//   //   "web: refused a connection from ...: 80 are open (and 4711 more like it)"
//
// One RefusalLog per kind of refusal, so that a flood of one kind never
// hides the first of another. Times are the loop's (uv_now).
#ifndef TALVO_HOST_CALLER_REFUSAL_LOG_H_
#define TALVO_HOST_CALLER_REFUSAL_LOG_H_

#include <uv.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace host {

class RefusalLog {
 public:
  static constexpr uint64_t kIntervalMs = 60000;

  RefusalLog(uv_loop_t* loop, std::function<void(std::string_view)> log) : loop_(loop), log_(std::move(log)) {}

  // Logs `line` unless a line of this kind went out less than a minute ago.
  void refused(std::string_view line);

 private:
  uv_loop_t* loop_;
  std::function<void(std::string_view)> log_;
  bool logged_ = false;
  uint64_t logged_at_ms_ = 0;
  uint64_t unlogged_ = 0;
};

}  // namespace host

#endif  // TALVO_HOST_CALLER_REFUSAL_LOG_H_
