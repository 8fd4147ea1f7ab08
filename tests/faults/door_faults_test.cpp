// A door that breaks the link, dies or hangs takes neither the host nor the
// other nodes down: the host ends that door's link, frees its slot and node,
// and the other callers go on. Real door processes under the host's door
// management (DoorHost), three nodes on one data directory.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "tests/support/door_fleet.h"
#include "tests/support/run_process.h"

namespace {

using testing_support::DoorFleet;

class DoorFaults : public ::testing::Test {
 protected:
  DoorFleet fleet{{.nodes = 3}};

  void start_at_menu(uint16_t node) {
    fleet.start(node);
    fleet.run_until([&] { return fleet.at_menu(node); });
  }

  // The node's door still answers: a line that is no key brings the menu
  // prompt back.
  void expect_answers(uint16_t node) {
    size_t before = fleet.texts(node).size();
    fleet.type(node, "x");
    fleet.run_until([&] { return fleet.texts(node).size() > before && fleet.at_menu(node); }, 10000);
  }

  void expect_freed(uint16_t node) {
    EXPECT_TRUE(fleet.doors().core().node_programs(node).empty());
    // The node takes a new door at once.
    start_at_menu(node);
  }

  bool logged(const std::string& part) {
    for (const std::string& line : fleet.logs()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  void leave_all() {
    for (uint16_t node = 0; node < 3; ++node) fleet.type(node, "E");
    fleet.run_until([&] { return fleet.doors().running() == 0; });
    for (uint16_t node = 0; node < 3; ++node) EXPECT_EQ(fleet.exit_code(node), 0) << "node " << node;
  }
};

TEST_F(DoorFaults, ABrokenProtocolEndsOnlyThatDoorsLink) {
  for (const char* mode : {"garbage", "far-address", "bad-channel"}) {
    SCOPED_TRACE(mode);
    start_at_menu(0);
    start_at_menu(2);
    fleet.start(1, {DoorFleet::program("rogue_door"), mode});
    fleet.run_until([&] { return fleet.exit_code(1).has_value(); }, 10000);
    EXPECT_EQ(fleet.exit_code(1), 0) << "the host answered the bad frame instead of closing the link";
    EXPECT_TRUE(logged("node 1: ended the link")) << "nothing logged";
    expect_answers(0);
    expect_answers(2);
    expect_freed(1);
    leave_all();
  }
}

TEST_F(DoorFaults, AKilledDoorFreesItsSlotAndNode) {
  for (uint16_t node = 0; node < 3; ++node) start_at_menu(node);
  ASSERT_GT(fleet.door_pid(1), 0);
  kill(fleet.door_pid(1), SIGKILL);
  fleet.run_until([&] { return fleet.exit_code(1).has_value(); }, 10000);
  EXPECT_EQ(fleet.exit_code(1), 128 + SIGKILL);
  expect_answers(0);
  expect_answers(2);
  expect_freed(1);
  leave_all();
}

TEST_F(DoorFaults, AHangingDoorHoldsUpNoOtherNode) {
  for (uint16_t node = 0; node < 3; ++node) start_at_menu(node);
  int hung = fleet.door_pid(1);
  ASSERT_GT(hung, 0);
  kill(hung, SIGSTOP);
  fleet.hang_up(1);  // a stop message it never reads
  expect_answers(0);
  expect_answers(2);
  fleet.run_for(200);
  EXPECT_FALSE(fleet.exit_code(1).has_value());
  // Killing it (the front end's last resort) frees the node.
  kill(hung, SIGKILL);
  fleet.run_until([&] { return fleet.exit_code(1).has_value(); }, 10000);
  EXPECT_EQ(fleet.exit_code(1), 128 + SIGKILL);
  expect_freed(1);
  leave_all();
}

TEST(PlayHostFaults, ADoorThatIgnoresTheHangUpIsKilledAfterItsGrace) {
  auto result = testing_support::run_process(
      {DoorFleet::program("vindel-host"), "play", "--raw", "--", DoorFleet::program("rogue_door"), "hang"}, "");
  EXPECT_EQ(result.exit_code, 128 + SIGKILL);
  EXPECT_NE(result.error.find("did not end after the stop message"), std::string::npos) << result.error;
}

}  // namespace
