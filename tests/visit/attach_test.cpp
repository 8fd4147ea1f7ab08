// Attaching to the host, and the line input under it.
#include <gtest/gtest.h>

#include "game/door.h"
#include "hostlink/hostlink.h"
#include "platform/memory.h"
#include "tests/support/door_visit.h"

namespace {

using testing_support::DoorVisit;
using testing_support::VisitOptions;


// Runs the door from its entry point to see when it attaches to a host and how it ends when it
// can't. Without a host, or with a presence answer of BX zero, it prints one console line and
// returns 0. With a host it reads the start channel until a start message, the deadline or a stop
// ends the wait.
TEST(Attach, WithoutAHostOnlyTheConsoleLineAppears) {
  platform::Memory memory;
  testing_support::ScriptedClock clock;
  std::ostringstream console;
  platform::Machine machine(memory, clock, nullptr, 0x3000, console);
  std::vector<std::string> words = {"talvo"};  // the command line is never looked at
  char* argv[] = {words[0].data(), nullptr};
  EXPECT_EQ(game::door_main(1, argv, machine), 0);
  EXPECT_EQ(console.str(), "Vindel BBS not running.\n");
}

TEST(Attach, PresenceAnswerWithBxZeroCountsAsAbsent) {
  DoorVisit visit({.args = {"talvo", "/d/"}, .presence_bx = 0});
  visit.type("E");
  EXPECT_EQ(visit.run(), 0);
  EXPECT_EQ(visit.console(), "Vindel BBS not running.\n");
  EXPECT_TRUE(visit.texts().empty());
}

TEST(Attach, OtherMessagesOnTheStartChannelAreDropped) {
  DoorVisit visit({.args = {"talvo", "/d/"}, .queue_start = false});
  visit.host().with_core([&](host::HostCore& core) {
    // Both strangers are queued ahead of the real start message, so the door reaches its
    // configuration only by reading past them.
    core.queue_start_channel(visit.slot(), {1, 0, 0, 0, 'h', 'i', 0});
    core.queue_start_channel(visit.slot(), {42, 0});
    core.queue_start_channel(visit.slot(), core.start_message(visit.slot()));
  });
  EXPECT_EQ(visit.run(), 0);
  // Attached: the door went on to its configuration.
  EXPECT_EQ(visit.texts(), std::vector<std::string>{"\rError opening file /d/talvo.cfg"});
}

TEST(Attach, NoStartMessageWithinTheDeadlineEndsTheDoor) {
  DoorVisit visit({.args = {"talvo", "/d/"}, .queue_start = false});
  // With the injected clock jumping this far, the deadline passes after a few readings and the
  // test needs no real waiting.
  visit.clock().set_monotonic_step(1000);  // a second passes at every reading
  visit.start();
  EXPECT_EQ(visit.finish(false), 0);
  EXPECT_TRUE(visit.texts().empty());
}

TEST(Attach, StopMessageWhileWaitingForTheStartEndsTheDoor) {
  DoorVisit visit({.args = {"talvo", "/d/"}, .queue_start = false});
  visit.start();
  EXPECT_EQ(visit.finish(true), 0);
  EXPECT_TRUE(visit.texts().empty());
}

}  // namespace
