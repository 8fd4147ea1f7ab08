// Node and door services against the in-process host core.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "hostlink/door_data.h"
#include "tests/hostlink/link_fixture.h"

namespace {

using hostlink::HostLink;
using platform::FarAddress;
using testing_support::LinkFixture;
using testing_support::LinkOptions;
using testing_support::words;

// Runs door code inside LinkFixture against an in-process host and checks node references, the
// program table, control messages, record requests and child doors. A test's lambda gets the
// door's HostLink, makes the calls and stores what it sees in captured variables; the checks
// follow once fixture.run has returned. An empty result from run means the lambda came to its end,
// while a value means the door was ended early, as by a stop. Host state is reached through
// with_core and door memory through link.memory(), and fixture.sent() gives the messages in the
// order they were sent.
TEST(NodeReference, ParsesNumbersAndCallerNames) {
  // Callers AB on node 1 and ABCD on node 4; node 2's caller has left.
  LinkOptions options{.node_count = 5,
                      .callers = {{.name = "Sysop"}, {.name = "AB"}, {.name = "Gone"}, {.name = ""}, {.name = "ABCD"}}};
  LinkFixture fixture(options);
  // Node 2 loses its caller after the fixture has put the names in, so "gone away" must fail
  // although that name was there. Node 3's caller has an empty name, and the number 3 still finds
  // it.
  fixture.host().with_core([](host::HostCore& core) { core.clear_node(2); });
  struct Case {
    const char* text;
    int node;
    int after;  // offset of the stored position; -1: none stored
  } cases[] = {
      {"3 word", 3, 2},
      {"7", -1, 1},
      {"04\t\r\nx", 4, 5},
      {"99999999999999999999999", -1, 23},  // too long for any integer
      {"65539 x", -1, 6},                   // would wrap to 3 in 16 bits
      {"abcd hi", 4, 5},
      {"ab hi", 1, 3},
      {"ABX", -1, -1},
      {"Ab", 1, 2},
      {"ab2", -1, -1},       // a digit continues the name
      {"ab-cd", 1, 2},       // anything else ends it
      {"gone away", -1, -1}, // not in use
      {"", -1, -1},
      {" 3", -1, -1},
  };
  // A number stores the position even when it is refused, while a name that fails stores none. In
  // "04\t\r\nx" the two digits give node 4 and the three blanks after them are skipped, so the
  // position is 2 + 3 = 5, at the x. "7" is past the last of five nodes: node -1, position 1.
  for (const Case& c : cases) {
    int node = -2;
    long after = -1;
    ASSERT_FALSE(fixture.run([&](HostLink& link) {
      const char* position = nullptr;
      node = link.parse_node_reference(c.text, &position);
      // A null position becomes -1, which no real offset can be.
      after = position == nullptr ? -1 : position - c.text;
    }));
    EXPECT_EQ(node, c.node) << '"' << c.text << '"';
    EXPECT_EQ(after, c.after) << '"' << c.text << '"';
  }
}

TEST(ProgramTable, NamesOfUsedEntriesOnly) {
  LinkFixture fixture;
  fixture.host().with_core([](host::HostCore& core) {
    // A name left in a free entry must not count.
    FarAddress free_entry = host::program_entry_address(40);
    // The name is written but the entry is not marked as used, so a lookup that compared names
    // alone would find "ghost".
    core.memory().write_text(free_entry.plus(hostlink::program_entry::kName).linear(), "ghost");
  });
  int found[4] = {};
  std::string own_name;
  ASSERT_FALSE(fixture.run([&](HostLink& link) {
    // The running door finds its own entry. The upper-case spelling fails because program names
    // are compared by case, unlike the caller names above.
    found[0] = link.program_running("test-door");
    found[1] = link.program_running("TEST-DOOR");
    found[2] = link.program_running("ghost");
    link.set_program_name(std::string(60, 'n').c_str());
    found[3] = link.program_running(std::string(43, 'n').c_str());
    // The read may take up to 88 characters, about twice the name, so a name stored past its 43
    // would come back longer.
    own_name = link.memory().read_text(host::program_entry_address(link.context().program_index).plus(44), 88);
  }));
  EXPECT_EQ(found[0], 1);
  EXPECT_EQ(found[1], 0);
  EXPECT_EQ(found[2], 0);
  EXPECT_EQ(found[3], 1);
  EXPECT_EQ(own_name, std::string(43, 'n'));  // cut at the entry's end
}

TEST(ControlMessages, BytesAndWhatTheHostDoes) {
  LinkFixture fixture;
  ASSERT_FALSE(fixture.run([](HostLink& link) {
    link.host_control_5(30);
    link.host_control_7(1);
    link.host_control_8(132);
    link.host_control_13(2);
    link.host_control_14(7);
    link.host_control_19(1);
    link.host_control_20(0);
    link.host_control_22();
    // From here on twelve zero bytes follow the three words of a message. host_node_flag picks
    // between two types: 3 sends 35 and 0 sends 36, so the flag ends up cleared.
    link.host_node_message_29(1, 99);
    link.host_node_message_31(5);
    link.host_node_message_32(6);
    link.host_node_flag(3);
    link.host_node_flag(0);
  }));
  const std::string zeros(12, '\0');
  const std::vector<std::string> expected = {
      words({5, 30}),           words({7, 1}),           words({8, 132}),         words({13, 2}),
      words({14, 7}),           words({19, 1}),          words({20, 0}),          words({22, 0}),
      words({29, 1, 99}, zeros), words({31, 0, 5}, zeros), words({32, 0, 6}, zeros), words({35, 0, 0}, zeros),
      words({36, 0, 0}, zeros),
  };
  auto sent = fixture.sent();
  // The sizes must agree before the loop, which indexes both lists by the same number.
  ASSERT_EQ(sent.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(sent[i].channel, 0) << i;
    EXPECT_EQ(sent[i].bytes, expected[i]) << i;
  }
  fixture.host().with_core([](host::HostCore& core) {
    EXPECT_EQ(core.minutes_left(0), 30);
    EXPECT_EQ(core.memory().read16(host::node_entry_address(0).plus(hostlink::node_entry::kAnsi)), 1);
    EXPECT_EQ(core.memory().read16(host::user_entry_address(0).plus(hostlink::user_entry::kScreenWidth)), 132);
    EXPECT_FALSE(core.node_flag(0));
  });
  auto log = fixture.host().log_lines();
  // The host logs one line per message, so log[3] belongs to the fourth call, host_control_13(2).
  EXPECT_EQ(log.size(), expected.size());
  EXPECT_EQ(log[3], "node 0 (slot 0): control 13: the door pages the sysop (reason 2)");
}

TEST(NodeRequest, CopiesTheNodeEntryAndCompletes) {
  LinkFixture fixture;
  std::string copied;
  std::string sent_tail;
  ASSERT_FALSE(fixture.run([&](HostLink& link) {
    FarAddress buffer = link.door_address(hostlink::door_data::kRecordBuffer);
    // Eight bytes are marked and four requested, so the last four must still hold 0xEE; a copy
    // that ignored the length would overwrite them.
    link.memory().fill(buffer.linear(), 0xEE, 8);
    link.host_node_request_30(0, 4, buffer);
    copied = std::string(8, '\0');
    link.memory().read_bytes(buffer.linear(), copied.data(), 8);
  }));
  // Node 0's entry begins with its in-use word (1) and its ansi word (0).
  EXPECT_EQ(copied, words({1, 0}, std::string(4, '\xEE')));
  const uint16_t segment = fixture.host().data_segment(fixture.slot());
  // Both far addresses go as offset, then segment: first the buffer, then the completion word.
  EXPECT_EQ(fixture.sent()[0].bytes,
            words({30, 0, 4, 0, static_cast<uint16_t>(fixture.slot()), hostlink::door_data::kRecordBuffer, segment,
                   hostlink::door_data::kCompletionWord, segment}));
}

TEST(UserRecord, FindsAUserByNameRegardlessOfCase) {
  // The second name is exactly 31 characters and its search key 40, in the other case. The width
  // of 100 confirms that the record belongs to that user.
  LinkFixture fixture({.callers = {{.name = "Ann Example"}, {.name = std::string(31, 'L'), .screen_width = 100}}});
  uint16_t results[3] = {};
  std::string names[2];
  uint16_t width = 0;
  ASSERT_FALSE(fixture.run([&](HostLink& link) {
    FarAddress buffer = link.door_address(hostlink::door_data::kRecordBuffer);
    results[0] = link.fetch_user_record("ann EXAMPLE", buffer);
    names[0] = link.memory().read_text(buffer, 40);
    results[1] = link.fetch_user_record(std::string(40, 'l').c_str(), buffer);  // its first 31 count
    names[1] = link.memory().read_text(buffer, 40);
    width = link.memory().read16(buffer.plus(hostlink::user_entry::kScreenWidth));
    results[2] = link.fetch_user_record("Nobody", buffer);
  }));
  EXPECT_EQ(results[0], 1);
  EXPECT_EQ(names[0], "Ann Example");
  EXPECT_EQ(results[1], 1);
  EXPECT_EQ(names[1], std::string(31, 'L'));
  EXPECT_EQ(width, 100);
  EXPECT_EQ(results[2], 0);
  // Two requests per fetch: mode 5, then mode 0 with the stored name.
  auto sent = fixture.sent();
  // Three fetches make six requests, so the search for Nobody sends both of its own too.
  ASSERT_EQ(sent.size(), 6u);
  const uint16_t segment = fixture.host().data_segment(fixture.slot());
  EXPECT_EQ(sent[0].bytes, words({28, hostlink::door_data::kRecordRequestBlock, segment,
                                  static_cast<uint16_t>(fixture.slot()), hostlink::door_data::kCompletionWord, segment}));
}

TEST(UserRecord, TheSizeWordBoundsTheCopy) {
  LinkFixture fixture;
  std::string record;
  uint16_t result = 0;
  ASSERT_FALSE(fixture.run([&](HostLink& link) {
    platform::Memory& mem = link.memory();
    FarAddress buffer = link.door_address(hostlink::door_data::kRecordBuffer);
    FarAddress key = link.door_address(hostlink::door_data::kKeyBlock);
    FarAddress size = link.door_address(hostlink::door_data::kSizeWord);
    mem.fill(buffer.linear(), '#', 10);
    mem.write_text(key.plus(6).linear(), "Ann Example");
    // Three bytes of "Ann Example" give "Ann" with no null added, as the fourth byte is still #.
    // The read below stops at ten because that is all that was filled.
    mem.write16(size, 3);
    result = link.host_record_request(5, 0, buffer, size, key, 0);
    record = mem.read_text(buffer, 10);
  }));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(record, "Ann#######");
}

TEST(UnknownRecordRequest, AnswersNotServed) {
  LinkFixture fixture;
  uint16_t result = 0;
  ASSERT_FALSE(fixture.run([&](HostLink& link) {
    FarAddress buffer = link.door_address(hostlink::door_data::kRecordBuffer);
    // Mode 9 gets 0xFFFF, which keeps an unserved request apart from the 0 and 1 of a user not
    // found and found.
    result = link.host_record_request(9, 1, buffer, buffer, buffer, 0);
  }));
  EXPECT_EQ(result, 0xFFFF);
}

TEST(ChildDoor, RunDoorStartsTheChildWaitsAndRestoresTheActivity) {
  LinkFixture fixture;
  std::atomic<int> child_node{-1};
  std::string activity_in_child;
  // The child gets a HostLink of its own but works on the parent's node 0, so both talk to the
  // same caller.
  fixture.set_child_body([&](HostLink& link) {
    child_node = link.context().node_number;
    activity_in_child = link.memory().read_text(link.context().node_entry.plus(hostlink::node_entry::kActivity), 10);
    link.host_printf("\rchild here");
    char line[20];
    link.host_read_line(line, 19);
    link.host_printf("\rchild read %s", line);
  });
  // Queued before either door runs. The parent does not read, so the line is still there for the
  // child.
  fixture.host().deliver_line(0, "for the child");
  int child = -1;
  std::string activity_after;
  bool running_after = true;
  ASSERT_FALSE(fixture.run([&](HostLink& link) {
    FarAddress activity = link.context().node_entry.plus(hostlink::node_entry::kActivity);
    // A known text makes the restoring visible: the child sees "child-doo" and the parent reads
    // "lobby" again.
    link.memory().write_text(activity.linear(), "lobby");
    child = link.run_door("child-door-long-name 1 2", 7);
    activity_after = link.memory().read_text(activity, 10);
    running_after = link.program_running("child-door-long-name");
    link.host_printf("\rparent again");
  }));
  EXPECT_GT(child, 0);
  EXPECT_NE(child, fixture.slot());
  EXPECT_EQ(child_node, 0);
  // The read allows ten characters but nine come back, so the cut was made when the activity was
  // stored.
  EXPECT_EQ(activity_in_child, "child-doo");
  EXPECT_EQ(activity_after, "lobby");
  EXPECT_FALSE(running_after);
  // The parent's text comes last, which shows that run_door waited for the child to finish.
  EXPECT_EQ(fixture.host().texts(0),
            (std::vector<std::string>{"\rchild here", "\rchild read for the child", "\rparent again"}));
  EXPECT_EQ(fixture.host().status_texts(0), std::vector<std::string>{"Starting door : child-doo"});
  // The door's own start message went to channel 1 for the child.
  auto sent = fixture.sent();
  ASSERT_GE(sent.size(), 1u);
  EXPECT_EQ(sent[0].channel, 1);
  EXPECT_EQ(sent[0].bytes.size(), 22u);
}

TEST(ChildDoor, ARefusedStartTakesTheStartMessageBackAndChangesNothing) {
  // The commands fail for different reasons: a path upwards, an absolute path, a blank in front,
  // no word at all and a bare dot name.
  for (const char* command : {"../escape", "/bin/sh -c x", " leading-blank", "", ".."}) {
    LinkFixture fixture;
    int result = 0;
    uint16_t waiting = 9;
    std::string activity;
    ASSERT_FALSE(fixture.run([&](HostLink& link) {
      result = link.run_door(command, 0);
      // A start message left on the channel could be taken by the next door to start, so the count
      // must be back at 0. It begins as 9 here to show that the call set it.
      waiting = link.host_message_waiting(hostlink::kStartChannel);
      activity = link.memory().read_text(link.context().node_entry.plus(hostlink::node_entry::kActivity), 10);
    }));
    EXPECT_EQ(result, -1) << '"' << command << '"';
    EXPECT_EQ(waiting, 0) << '"' << command << '"';
    EXPECT_EQ(activity, "") << '"' << command << '"';
  }
}

TEST(ChildDoor, AHangUpBeforeTheAttachLeavesChannelOneFreeForTheChild) {
  LinkFixture fixture;
  fixture.host().stop_node(0);  // queued before the door takes its start message
  int child = -1;
  std::optional<int> end = fixture.run([&](HostLink& link) {
    child = link.run_door("child-door", 0);
    char line[4];
    // run_door gets through with the stop already queued. This read is the wait that acts on it,
    // so without it the door would end normally.
    link.host_read_line(line, 3);
  });
  EXPECT_GT(child, 0);
  EXPECT_EQ(end, 0);  // the stop still ends the parent after the child
}

TEST(ChildDoor, ACommandLineTooLongForItsAreaIsRefusedAtOnce) {
  LinkFixture fixture;
  int result = 0;
  // The name has no slash, dot or blank, so its length is what gets it refused. Nothing is sent at
  // all, whereas the refused names above have their start message taken back.
  const std::string command(128, 'x');
  ASSERT_FALSE(fixture.run([&](HostLink& link) { result = link.start_door(command.c_str(), 0); }));
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(fixture.sent().empty());
}

}  // namespace
