// What of a caller's state the sysop's commands change or show again: the
// time left after a gift or a cut (TimeLimit::add), with the warnings that
// come again, and the line being typed as it is shown again after the
// host's own words (LineEditor::shown_line).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/caller/time_limit.h"
#include "host/terminal/line_editor.h"

namespace host {
namespace {

constexpr int64_t kMinute = 1000;  // ms

// The texts of the events from `from` to `to` ms, checked as the session
// checks (at each next_check_ms).
std::vector<std::string> events(TimeLimit& limit, int64_t from, int64_t to) {
  std::vector<std::string> texts;
  for (int64_t now = from; now <= to;) {
    TimeLimit::Check check = limit.check(now);
    if (!check.text.empty()) texts.push_back(check.text);
    if (check.event == TimeLimit::Event::kTimeUp) break;
    now += check.next_check_ms;
  }
  return texts;
}

TEST(TimeChange, AGiftBringsTheWarningsBackAndACutCountsItsFigureAsTold) {
  struct Case {
    const char* name;
    int64_t start_minutes;
    int64_t warned_until;  // ms of checks before the change
    int64_t change_minutes;
    int64_t minutes_after;
    std::vector<std::string> later;  // the events after the change, to the end
  };
  const std::string five = TimeLimit::warning_text(5);
  const std::string one = TimeLimit::warning_text(1);
  const std::string up = TimeLimit::kTimeUpText;
  for (const Case& each : std::vector<Case>{
           {"a gift after both warnings", 10, 9500, 20, 21, {five, one, up}},
           {"a gift to below the 5-minute mark", 10, 9500, 2, 3, {one, up}},
           {"a cut to 3 minutes", 30, 0, -27, 3, {one, up}},
           {"a cut to under a minute", 30, 500, -29, 1, {up}},
           {"a cut past the end", 30, 0, -40, 0, {up}},
           {"a gift before any warning", 6, 0, 10, 16, {five, one, up}},
       }) {
    TimeLimit limit(each.start_minutes * 60, 0, kMinute);
    events(limit, 0, each.warned_until);
    const int64_t now = each.warned_until;
    limit.add(each.change_minutes * kMinute, now);
    EXPECT_EQ(limit.minutes_left(now), each.minutes_after) << each.name;
    EXPECT_EQ(events(limit, now, now + 100 * kMinute), each.later) << each.name;
  }
}

TEST(LineShownAgain, IsTheLineAsItsEchoShowedIt) {
  struct Case {
    const char* name;
    LineEditor::Echo echo;
    bool utf8;
    std::string keys;
    std::string shown;
  };
  for (const Case& each : std::vector<Case>{
           {"plain, after a backspace", LineEditor::Echo::kPlain, false, "hallo\x7f\x7f\x7f", "ha"},
           {"masked, a star a character", LineEditor::Echo::kMasked, true, "pw\xc3\xa9", "***"},
           {"hidden", LineEditor::Echo::kNone, false, "secret", ""},
           {"a finished line is no longer there", LineEditor::Echo::kPlain, false, "done\rne", "ne"},
       }) {
    LineEditor editor(79);
    editor.set_utf8(each.utf8);
    editor.set_echo(each.echo);
    LineEditor::Output out;
    editor.feed(each.keys, out);
    EXPECT_EQ(editor.shown_line(), each.shown) << each.name;
  }
}

}  // namespace
}  // namespace host
