// The caller's time on one call: how many minutes are left, the warnings
// at 5 and at 1 minute left, and the end. Pure arithmetic on a clock that
// the owner reads and passes in (milliseconds, any origin), with a minute
// of `minute_ms` (60,000; tests make it shorter).
//
//   TimeLimit limit(seconds_left, now_ms);
//   // now, and again check.next_check_ms later:
//   TimeLimit::Check check = limit.check(now_ms);
//   core.set_minutes_left(node, check.minutes_left);
//   if (check.event != TimeLimit::Event::kNone) tell_caller(check.text);
//   if (check.event == TimeLimit::Event::kTimeUp) hang_up();
//
// A warning is due once the time left reaches 5 minutes and again at 1
// minute; a call that begins with less time left than a warning's mark is
// warned at once with the real figure, and only of the latest mark passed
// (a clock that jumps past both gives one warning). The end is due when
// nothing is left. Each event is given once.
//
// The sysop may give or take time on the way (add()). The owner tells the
// caller the new figure at once, so the marks that the new time left has
// reached count as told, and those it is above are due again: after a cut
// to 3 minutes the next warning is at 1, after a gift up to 20 minutes the
// warnings at 5 and 1 come again. A cut to nothing makes the end due.
#ifndef TALVO_HOST_CALLER_TIME_LIMIT_H_
#define TALVO_HOST_CALLER_TIME_LIMIT_H_

#include <cstdint>
#include <string>

namespace host {

class TimeLimit {
 public:
  enum class Event { kNone, kWarning, kTimeUp };
  static constexpr int64_t kMinuteMs = 60000;

  TimeLimit(int64_t seconds_left, int64_t now_ms, int64_t minute_ms = kMinuteMs);

  // Everything a front end does at `now_ms`, in one: the minutes left (for
  // value requests, at most 7FFEh), the event due and its words for the
  // caller, and when to check again.
  struct Check {
    uint16_t minutes_left = 0;
    Event event = Event::kNone;
    std::string text;
    int64_t next_check_ms = 0;
  };
  Check check(int64_t now_ms);

  // The minutes left, rounded up (the figure a door that asks is told);
  // 0 when the time is up.
  int64_t minutes_left(int64_t now_ms) const;
  Event take_event(int64_t now_ms);
  // Moves the end by `delta_ms` (less than 0: earlier, at most to now) and
  // sets the warnings to come after the new figure (above).
  void add(int64_t delta_ms, int64_t now_ms);
  // How long from now_ms until something may be due: the next change of
  // minutes_left() (which is where the warnings and the end fall); 0 when
  // something is due now.
  int64_t next_check_ms(int64_t now_ms) const;

  // The host's words for a warning: "You have 5 minutes left for this
  // call." (or 1 minute).
  static std::string warning_text(int64_t minutes);
  static constexpr const char* kTimeUpText = "Your time for this call is up.";

 private:
  int64_t deadline_ms_;
  int64_t minute_ms_;
  int next_mark_ = 0;  // index into the marks still to warn of
  bool ended_ = false;
};

}  // namespace host

#endif  // TALVO_HOST_CALLER_TIME_LIMIT_H_
