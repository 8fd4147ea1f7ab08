// A door that breaks the link, dies or hangs takes neither the host nor the
// other nodes down: the host ends that door's link, frees its slot and node,
// and the other callers go on. Real door processes under the host's door
// management (DoorHost), three nodes on one data directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/core/host_core.h"
#include "hostlink/door_data.h"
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

// Each mode of the rogue door on node 1 while nodes 0 and 2 sit at the
// menu; `exit_code` is what the rogue must end with (see rogue_door.cpp).
struct Attack {
  const char* mode;
  int exit_code;
  const char* logged;  // a line of the host's log it must leave, or ""
};

TEST_F(DoorFaults, AnAttackingDoorEndsOnlyItsOwnLinkAndReachesNothingOfAnotherNode) {
  const Attack attacks[] = {
      // The host ends the link (rogue exit code 0) and says why.
      {"garbage", 0, "is no interrupt frame"},
      {"far-address", 0, "leave its own data segment"},
      {"bad-channel", 0, "which is not its own"},
      {"deputy-read", 0, "for a message to put, which leave its own data segment"},
      {"deputy-write", 0, "for a receive buffer, which leave its own data segment"},
      {"write-tables", 0, "outside its own program name and its node's activity"},
      {"get-other", 0, "waits for a message on channel 2, which is not its own"},
      {"put-other", 0, "on channel 2, which is not its own"},
      {"key-flood", 0, "16 replies to its input requests lie unread"},
      {"pipeline", 0, "it reads none of the host's answers"},
      {"posted-other", 0, "that is no text put for the host"},
      {"posted-outside", 0, "for a message to put, which leave its own data segment"},
      {"posted-mismatch", 0, "that is no text put for the host"},
      // The system refuses each try (rogue exit code 0).
      {"resize", 0, ""},
      {"map-writable", 0, ""},
      {"peek-segments", 0, ""},
      {"child-shell", 0, "is no plain program name"},
      // What doors need of other nodes stays readable.
      {"read-tables", 0, ""},
  };
  start_at_menu(0);
  start_at_menu(2);
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.mode);
    const size_t logs_before = fleet.logs().size();
    fleet.start(1, {DoorFleet::program("rogue_door"), attack.mode});
    fleet.run_until([&] { return fleet.exit_code(1).has_value(); }, 30000);
    EXPECT_EQ(fleet.exit_code(1), attack.exit_code);
    if (*attack.logged != '\0') {
      bool found = false;
      for (size_t i = logs_before; i < fleet.logs().size(); ++i) {
        found = found || fleet.logs()[i].find(attack.logged) != std::string::npos;
      }
      EXPECT_TRUE(found) << "not logged: " << attack.logged;
    }
    expect_answers(0);
    expect_answers(2);
    EXPECT_TRUE(fleet.doors().core().node_programs(1).empty());
  }
  // The other callers saw nothing of the rogue and leave as usual.
  for (uint16_t node : {0, 2}) {
    for (const std::string& text : fleet.texts(node)) EXPECT_EQ(text.find("rogue"), std::string::npos);
  }
  start_at_menu(1);
  leave_all();
}

TEST_F(DoorFaults, ATextPutOnAnotherNodesChannelIsShownToThatCallerAndNeverTyped) {
  start_at_menu(0);
  start_at_menu(2);
  size_t before = fleet.texts(0).size();
  // "E" typed at node 0's menu would end its door.
  fleet.start(1, {DoorFleet::program("rogue_door"), "inject-text"});
  fleet.run_until([&] { return fleet.texts(0).size() > before && fleet.texts(2).size() > 0; }, 10000);
  EXPECT_EQ(fleet.texts(0).back(), "E");
  fleet.run_for(300);
  EXPECT_FALSE(fleet.exit_code(0).has_value()) << "node 0's door took the text as a typed line";
  expect_answers(0);
  expect_answers(2);
  fleet.hang_up(1);
  fleet.run_until([&] { return fleet.exit_code(1).has_value(); }, 10000);
  EXPECT_EQ(fleet.exit_code(1), 0);
  start_at_menu(1);
  leave_all();
}

// A door's texts wait for no answer: those it posted just before it ended
// are still all shown, in order, before its end is taken.
TEST_F(DoorFaults, EveryTextThatADoorPostedBeforeItEndedReachesTheCaller) {
  fleet.start(1, {DoorFleet::program("rogue_door"), "posted-burst"});
  fleet.run_until([&] { return !fleet.texts(1).empty(); }, 10000);
  // The loop stands still while the door posts the rest and ends: its end
  // and its frames are then there at once.
  usleep(300'000);
  fleet.run_until([&] { return fleet.exit_code(1).has_value(); }, 10000);
  EXPECT_EQ(fleet.exit_code(1), 0);
  std::vector<std::string> expected;
  for (int i = 0; i <= 100; ++i) expected.push_back("line " + std::to_string(i));
  EXPECT_EQ(fleet.texts(1), expected);
}

// A door that leaves a process of its own writing to its link when it ends
// holds up neither the host nor the other nodes: the host takes what was
// there when the door ended, and the writer is refused.
TEST_F(DoorFaults, AWriterLeftOnTheLinkOfAnEndedDoorIsCutOff) {
  start_at_menu(0);
  char pattern[] = "/tmp/talvo-flood-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string verdict = std::string(pattern) + "/verdict";
  fleet.start(1, {DoorFleet::program("rogue_door"), "fork-flood", verdict});
  fleet.run_until([&] { return fleet.exit_code(1).has_value(); }, 60000);
  EXPECT_EQ(fleet.exit_code(1), 0);
  expect_answers(0);
  auto verdicts = [&] {
    std::ifstream file(verdict);
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  fleet.run_until([&] {
    const std::string lines = verdicts();
    return std::count(lines.begin(), lines.end(), '\n') == 4;
  }, 60000);
  EXPECT_EQ(verdicts(), "ended by the host\nended by the host\nended by the host\nended by the host\n");
  unlink(verdict.c_str());
  rmdir(pattern);
}

// A doors directory of the rogue alone.
class ChildFaults : public DoorFaults {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/talvo-doors-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    doors_dir = pattern;
    ASSERT_EQ(symlink(DoorFleet::program("rogue_door").c_str(), (doors_dir + "/rogue_door").c_str()), 0);
    fleet.doors().set_doors_directory(doors_dir);
  }
  void TearDown() override {
    unlink((doors_dir + "/rogue_door").c_str());
    rmdir(doors_dir.c_str());
  }
  std::string doors_dir;
};

TEST_F(ChildFaults, AChildThatIgnoresTheStopEndsWithItsNodesDoorAndTheNodeIsFree) {
  start_at_menu(0);
  fleet.start(1, {DoorFleet::program("rogue_door"), "child-ignores-stop"});
  // The door has ended; its node is not free while the child runs.
  fleet.run_until([&] { return fleet.doors().running() == 2 && fleet.doors().core().node_programs(1).size() == 1; },
                  30000);
  EXPECT_FALSE(fleet.exit_code(1).has_value());
  fleet.run_until([&] { return fleet.exit_code(1).has_value(); }, 20000);
  EXPECT_EQ(fleet.exit_code(1), 0);
  EXPECT_TRUE(logged("node 1: programs still running after the end of its door"));
  EXPECT_EQ(fleet.doors().running(), 1);
  expect_answers(0);
  expect_freed(1);
  start_at_menu(2);
  leave_all();
}

TEST_F(ChildFaults, ADoorStartsAtMostThreeChildrenAndEveryNodeStillGetsItsDoor) {
  start_at_menu(0);
  fleet.start(1, {DoorFleet::program("rogue_door"), "all-slots"});
  fleet.run_until([&] { return fleet.doors().core().node_programs(1).size() == 4; }, 30000);
  fleet.run_for(300);
  EXPECT_EQ(fleet.doors().core().node_programs(1).size(), 4u);
  EXPECT_TRUE(logged("node 1 runs 4 programs already"));
  start_at_menu(2);
  // The caller of node 1 hangs up: its door ends, the children are killed.
  fleet.hang_up(1);
  fleet.run_until([&] { return fleet.exit_code(1).has_value(); }, 20000);
  EXPECT_EQ(fleet.exit_code(1), 3) << "children started";
  expect_freed(1);
  leave_all();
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

namespace slots {

// Starts every program a door asks for (no process behind it).
class AcceptingEvents : public host::HostEvents {
 public:
  void text(uint16_t, std::string_view) override {}
  void reply(int, const platform::Registers&) override {}
  bool start_program(int, uint16_t, const std::vector<std::string>&, std::string&) override { return true; }
};

// Service 15 for the slot's program: true when the child started.
bool start_child(host::HostCore& core, int slot) {
  platform::FarAddress line{hostlink::door_data::kCommandLine, core.data_segment(slot)};
  core.memory().write_text(line.linear(), "child");
  platform::Registers registers;
  registers.set_ah(hostlink::kServiceStartProgram);
  registers.es = line.segment;
  registers.bx = line.offset;
  registers.dx = 1;
  core.service(slot, platform::kHostInterrupt, registers);
  return registers.ax == 1;
}

TEST(ProgramSlots, ChildrenNeverTakeTheSlotThatANodeWithoutADoorNeeds) {
  platform::Memory memory;
  AcceptingEvents events;
  // 62 nodes and 64 slots: a door on node 1 may start two children, and
  // every other node then still gets its door.
  host::HostCore core(memory, events, {.node_count = 62});
  const int door = core.open_program(1, "rogue");
  int started = 0;
  while (started < 10 && start_child(core, door)) ++started;
  EXPECT_EQ(started, 2);
  for (uint16_t node = 0; node < 62; ++node) {
    if (node != 1) {
      EXPECT_GE(core.open_program(node, "talvo"), 0) << "node " << node;
    }
  }
}

}  // namespace slots
