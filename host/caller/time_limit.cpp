/*
 * Keeps one deadline on the owner's clock and derives the minutes, the warnings and the end from
 * it. take_event() moves next_mark_ past the marks reached and sets ended_, which is how check()
 * gives no event twice; add() moves the deadline and places next_mark_ anew.
 */
#include "host/caller/time_limit.h"

#include <algorithm>

namespace host {
namespace {

constexpr int64_t kWarningMarks[] = {5, 1};  // minutes left
constexpr int kMarkCount = 2;

}  // namespace

TimeLimit::TimeLimit(int64_t seconds_left, int64_t now_ms, int64_t minute_ms)
    : deadline_ms_(now_ms + std::max<int64_t>(seconds_left, 0) * minute_ms / 60), minute_ms_(std::max<int64_t>(minute_ms, 1)) {}

int64_t TimeLimit::minutes_left(int64_t now_ms) const {
  int64_t left = deadline_ms_ - now_ms;
  // Rounds up: with 60,000 ms to the minute, 60,001 ms left are 2 minutes and 60,000 are 1.
  return left <= 0 ? 0 : (left + minute_ms_ - 1) / minute_ms_;
}

TimeLimit::Event TimeLimit::take_event(int64_t now_ms) {
  if (ended_) return Event::kNone;
  if (now_ms >= deadline_ms_) {
    ended_ = true;
    return Event::kTimeUp;
  }
  int64_t left = deadline_ms_ - now_ms;
  int passed = next_mark_;
  while (passed < kMarkCount && left <= kWarningMarks[passed] * minute_ms_) ++passed;
  if (passed == next_mark_) return Event::kNone;
  next_mark_ = passed;
  return Event::kWarning;
}

void TimeLimit::add(int64_t delta_ms, int64_t now_ms) {
  if (ended_) return;
  deadline_ms_ = std::max(deadline_ms_ + delta_ms, now_ms);
  const int64_t left = deadline_ms_ - now_ms;
  next_mark_ = 0;
  while (next_mark_ < kMarkCount && left <= kWarningMarks[next_mark_] * minute_ms_) ++next_mark_;
}

int64_t TimeLimit::next_check_ms(int64_t now_ms) const {
  int64_t left = deadline_ms_ - now_ms;
  if (left <= 0) return 0;
  // The time until the count of minutes drops: 150,000 ms left give 30,000, and the 120,000 left
  // then give a full 60,000, not 0.
  return (left - 1) % minute_ms_ + 1;
}

TimeLimit::Check TimeLimit::check(int64_t now_ms) {
  Check result;
  int64_t minutes = minutes_left(now_ms);
  result.minutes_left = static_cast<uint16_t>(std::min<int64_t>(minutes, 0x7FFE));
  result.event = take_event(now_ms);
  if (result.event == Event::kWarning) result.text = warning_text(minutes);
  if (result.event == Event::kTimeUp) result.text = kTimeUpText;
  result.next_check_ms = next_check_ms(now_ms);
  return result;
}

std::string TimeLimit::warning_text(int64_t minutes) {
  return "You have " + std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes") + " left for this call.";
}

}  // namespace host
