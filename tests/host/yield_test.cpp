// When the core answers a yield at once and when it makes the program wait
// for an event or the front end's tick.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/core/host_core.h"
#include "hostlink/layout.h"

namespace {

using host::HostCore;
using host::Outcome;

// Keeps the slot of each reply the core sends later and drops the text. Calls answered at once do
// not come through reply(), so `replies` counts only the waits that have ended.
class RecordingEvents : public host::HostEvents {
 public:
  void text(uint16_t, std::string_view) override {}
  void reply(int slot, const platform::Registers&) override { replies.push_back(slot); }
  std::vector<int> replies;
};

class YieldTest : public ::testing::Test {
 protected:
  // One node with one program on it. The core is given `memory` and `events`, so both must be
  // declared before it.
  YieldTest() : core(memory, events, {.node_count = 1}) {
    core.configure_node(0, {.name = "Ann Example"});
    slot = core.open_program(0, "door");
  }

  // Makes one service call for the fixture's program and returns only how the core answered it.
  Outcome call(uint8_t service) {
    platform::Registers registers;
    registers.set_ah(service);
    // Slot 0 gives channel 2, slot 1 channel 4.
    registers.dx = 2 + 2 * static_cast<uint16_t>(slot);  // the slot's input channel
    // Only a receive needs a place for its message: the program's own data segment from offset 0,
    // with 200 in CX.
    if (service == hostlink::kServiceGetMessage) {
      registers.ds = core.data_segment(slot);
      registers.si = 0;
      registers.cx = 200;
    }
    return core.service(slot, platform::kHostInterrupt, registers);
  }
  // A service that does something (any but the read-only checks).
  Outcome work() { return call(hostlink::kServiceBeginStart); }
  Outcome yield() { return call(hostlink::kServiceYield); }

  platform::Memory memory;
  RecordingEvents events;
  HostCore core;
  int slot = -1;
};

constexpr Outcome kAtOnce = Outcome::kReplied;
constexpr Outcome kWaits = Outcome::kDeferred;

TEST_F(YieldTest, AYieldAfterWorkIsAnsweredAtOnceAndAYieldAfterAYieldOrOnlyChecksWaits) {
  struct Case {
    const char* name;
    std::vector<uint8_t> services;  // the last one is a yield
    Outcome last;
  };
  const uint8_t kWork = hostlink::kServiceBeginStart;
  const uint8_t kYield = hostlink::kServiceYield;
  const uint8_t kCheck = hostlink::kServiceMessageWaiting;
  // Checks between two yields do not count as work, so the second yield still waits. In the last
  // row the first four yields are answered at once and the fifth waits in spite of its work, so
  // the row depends on kQuickYieldsBetweenWaits being 4.
  const std::vector<Case> cases = {
      {"work, yield", {kWork, kYield}, kAtOnce},
      {"yield, yield", {kWork, kYield, kYield}, kWaits},
      {"yield, checks, yield", {kWork, kYield, kCheck, hostlink::kService3, hostlink::kServicePollStart, kYield},
       kWaits},
      {"yield, work, yield", {kWork, kYield, kCheck, kWork, kYield}, kAtOnce},
      {"work and yield beyond the quick answers",
       {kWork, kYield, kWork, kYield, kWork, kYield, kWork, kYield, kWork, kYield},
       kWaits},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // A new core for each row, because quick answers used up in one row would count against the
    // next.
    HostCore fresh(memory, events, {.node_count = 1});
    fresh.configure_node(0, {.name = "Ann Example"});
    const int program = fresh.open_program(0, "door");
    Outcome outcome = kAtOnce;
    for (uint8_t service : test.services) {
      platform::Registers registers;
      registers.set_ah(service);
      registers.dx = 2;
      // Looks at the previous call's outcome before making the next, so no row can go on past a
      // wait. The starting value lets the first call through.
      ASSERT_EQ(outcome, kAtOnce) << "a wait before the last call";
      outcome = fresh.service(program, platform::kHostInterrupt, registers);
    }
    EXPECT_EQ(outcome, test.last);
  }
}

TEST_F(YieldTest, TheQuickAnswersComeBackOnlyAfterTheProgramHasWaited) {
  // Work precedes each yield, since a yield straight after another would wait for that reason and
  // not for the limit.
  for (int i = 0; i < HostCore::kQuickYieldsBetweenWaits; ++i) {
    ASSERT_EQ(work(), kAtOnce);
    ASSERT_EQ(yield(), kAtOnce) << i;
  }
  ASSERT_EQ(work(), kAtOnce);
  ASSERT_EQ(yield(), kWaits);
  // The waiting yield has had no reply yet, and the earlier ones were answered without an event.
  EXPECT_TRUE(events.replies.empty());
  core.tick();  // the wait ends with the tick
  EXPECT_EQ(events.replies, std::vector<int>{slot});

  ASSERT_EQ(work(), kAtOnce);
  EXPECT_EQ(yield(), kAtOnce);
  // Starts at 1 because the yield just checked has already used the first of the renewed quick
  // answers.
  for (int i = 1; i < HostCore::kQuickYieldsBetweenWaits; ++i) {
    work();
    yield();
  }
  ASSERT_EQ(work(), kAtOnce);
  ASSERT_EQ(yield(), kWaits);
  core.tick();

  // A receive that waits for the caller's line also renews them.
  ASSERT_EQ(call(hostlink::kServiceGetMessage), kWaits);
  ASSERT_TRUE(core.deliver_line(0, "P"));
  // Two ticks and this line have each ended one wait.
  EXPECT_EQ(events.replies.size(), 3u);
  ASSERT_EQ(work(), kAtOnce);
  EXPECT_EQ(yield(), kAtOnce);
}

}  // namespace
