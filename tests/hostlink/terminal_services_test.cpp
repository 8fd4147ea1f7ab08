// The further terminal services against the in-process host core: the bytes
// the door sends, and what the host makes of them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "hostlink/door_data.h"
#include "tests/hostlink/link_fixture.h"

namespace {

using hostlink::HostLink;
using testing_support::LinkFixture;
using testing_support::LinkOptions;
using testing_support::SentMessage;
using testing_support::words;

// Checks how the door's text, status, key, value and query calls turn into messages, and what they
// make of the replies. text_message builds the bytes expected for a short text: type word, node
// word, the text and a null, so five bytes more than the text. Some tests let the in-process host
// answer; others put an intercept in front of it to send chosen replies or none. Key and text
// query requests go out on channel 3 + 2 * slot and their replies come in on 2 + 2 * slot. Tests
// of time limits give the fixture clock a step so that the limit is reached.
std::string text_message(uint16_t type, uint16_t node, const std::string& text) {
  return words({type, node}, text + std::string(1, '\0'));
}

TEST(TextOutput, ThousandCharactersGoThroughTheBufferAndMoreAsALongText) {
  LinkFixture fixture;
  const std::string thousand(1000, 'a');
  const std::string longer(1001, 'b');
  int results[2] = {};
  ASSERT_FALSE(fixture.run([&](HostLink& link) {
    results[0] = link.host_put_text(thousand.c_str());
    results[1] = link.host_put_text(longer.c_str());
  }));
  EXPECT_EQ(results[0], 1000);
  EXPECT_EQ(results[1], 1001);
  auto sent = fixture.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].channel, 0);
  EXPECT_EQ(sent[0].bytes, text_message(1, 0, thousand));  // 1005 bytes
  // The long text: type 33, the text's and the completion word's far
  // addresses, node 0 then the end mark, the door's program index.
  const uint16_t segment = fixture.host().data_segment(fixture.slot());
  std::string expected = words({33, hostlink::door_data::kLongText, segment, hostlink::door_data::kCompletionWord,
                                segment, 0, 255});
  // The program index stands at byte 140. The node list begins at byte 10 and so has room for (140
  // - 10) / 2 = 65 words.
  expected.resize(140, '\0');
  expected += words({static_cast<uint16_t>(fixture.slot())});
  EXPECT_EQ(sent[1].bytes.size(), 142u);
  // Bytes 14 to 139 are left out of the comparison: the list ends at its 255 mark, and what
  // follows the mark does not matter.
  EXPECT_EQ(sent[1].bytes.substr(0, 14), expected.substr(0, 14));
  EXPECT_EQ(sent[1].bytes.substr(140), expected.substr(140));
  // The long text is one entry like the short one, though its message held an address and the host
  // had to read the characters from door memory.
  EXPECT_EQ(fixture.host().texts(0), (std::vector<std::string>{thousand, longer}));
}

TEST(TextOutput, ATextLongerThanTheLongTextAreaGoesAsSeveralLongTexts) {
  LinkFixture fixture;
  std::string huge;
  for (int i = 0; i < 12000; ++i) huge.push_back(static_cast<char>('a' + i % 26));
  ASSERT_FALSE(fixture.run([&](HostLink& link) { link.host_put_text_to(1, huge.c_str()); }));
  std::string received;
  // The pieces are joined in the order the host got them, so a lost or repeated stretch would make
  // the result differ from the original.
  for (const std::string& piece : fixture.host().texts(1)) received += piece;
  EXPECT_EQ(received, huge);
  EXPECT_EQ(fixture.host().texts(1).size(), 3u);
  EXPECT_TRUE(fixture.host().texts(0).empty());
}

TEST(TextOutput, TheNodeListIsCutToNodeCountAndAnEmptyListStillCompletes) {
  LinkFixture fixture({.node_count = 3, .callers = {{.name = "A"}, {.name = "B"}, {.name = "C"}}});
  ASSERT_FALSE(fixture.run([&](HostLink& link) {
    platform::Memory& mem = link.memory();
    platform::FarAddress text = link.door_address(hostlink::door_data::kLongText);
    platform::FarAddress list = link.door_address(hostlink::door_data::kNodeList);
    mem.write_text(text.linear(), "to all");
    // Five nodes are listed where three exist. The first three words, 2, 0 and 1, are kept and 255
    // is put after them, so the repeated 2 and 0 fall away and no node gets the text twice.
    const uint16_t nodes[] = {2, 0, 1, 2, 0, 255};
    for (int i = 0; i < 6; ++i) mem.write16(list.plus(2 * i), nodes[i]);
    link.host_put_long_text(text, list);
    // With the end mark first the list names nobody. The message still goes out, and the call has
    // to return for the run to finish.
    mem.write16(list, 255);
    link.host_put_long_text(text, list);
  }));
  auto sent = fixture.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].bytes.substr(10, 8), words({2, 0, 1, 255}));
  EXPECT_EQ(sent[1].bytes.substr(10, 2), words({255}));
  for (uint16_t node = 0; node < 3; ++node) {
    EXPECT_EQ(fixture.host().texts(node), std::vector<std::string>{"to all"}) << "node " << node;
  }
}

TEST(TextOutput, LinesTextsOnChannelsAndOtherNodes) {
  LinkFixture fixture;
  const std::string long_line(2000, 'x');
  int results[4] = {};
  ASSERT_FALSE(fixture.run([&](HostLink& link) {
    results[0] = link.host_put_line("abc");
    results[1] = link.host_printf_to(1, "to %s", "Bo");
    results[2] = link.host_put_text_on("side", 9);
    results[3] = link.host_put_line(long_line.c_str());
  }));
  // The carriage return that host_put_line adds is counted, so "abc" gives 4.
  EXPECT_EQ(results[0], 4);
  EXPECT_EQ(results[1], 5);
  EXPECT_EQ(results[2], 4);
  EXPECT_EQ(results[3], 2001);
  auto sent = fixture.sent();
  // Four calls give five messages because the long line takes two.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].bytes, text_message(1, 0, "abc\r"));
  EXPECT_EQ(sent[1].bytes, text_message(1, 1, "to Bo"));
  EXPECT_EQ(sent[2].channel, 9);
  EXPECT_EQ(sent[2].bytes, text_message(1, 0, "side"));
  // A line longer than the buffer goes in pieces that never overrun it.
  EXPECT_EQ(sent[3].bytes.size(), 1400u);
  // The first message holds 1400 - 5 = 1395 characters; the other 605 and the carriage return
  // follow in this one. The call still returns the whole count, 2000 + 1 = 2001.
  EXPECT_EQ(sent[4].bytes, text_message(1, 0, std::string(2000 - 1395, 'x') + "\r"));
  EXPECT_EQ(fixture.host().texts(1), std::vector<std::string>{"to Bo"});
}

TEST(StatusText, IsKeptPerNodeAndCutToTheBuffer) {
  LinkFixture fixture;
  const std::string huge(2000, 's');
  int results[2] = {};
  ASSERT_FALSE(fixture.run([&](HostLink& link) {
    results[0] = link.host_status("Busy");
    link.host_status_printf("In %s", "play");
    // A status is cut where a line would be split: 1395 characters are sent and reported, and the
    // other 605 are dropped.
    results[1] = link.host_status(huge.c_str());
  }));
  EXPECT_EQ(results[0], 4);
  EXPECT_EQ(results[1], 1395);
  auto sent = fixture.sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].bytes, text_message(18, 0, "Busy"));
  EXPECT_EQ(sent[1].bytes, text_message(18, 0, "In play"));
  EXPECT_EQ(sent[2].bytes.size(), 1400u);
  EXPECT_EQ(fixture.host().status_texts(0), (std::vector<std::string>{"Busy", "In play", huge.substr(0, 1395)}));
  // The host's list keeps the three statuses in order, while the core holds the latest.
  fixture.host().with_core([&](host::HostCore& core) { EXPECT_EQ(core.status_text(0), huge.substr(0, 1395)); });
}

TEST(KeyInput, KeysComeFromTheTypedLineOneAtATime) {
  LinkFixture fixture;
  fixture.host().deliver_line(0, "Yo");
  std::vector<uint16_t> keys;
  char line[10] = {};
  int after = 0;
  ASSERT_FALSE(fixture.run([&](HostLink& link) {
    keys.push_back(link.host_poll_key());
    // The second line arrives while the o of the first is still unread, so the polls must finish
    // the first line before they touch it.
    fixture.host().deliver_line(0, "rest");
    for (int i = 0; i < 3; ++i) keys.push_back(link.host_poll_key());
    after = link.host_read_line(line, 9);
  }));
  // Y, o, the line's end as Enter, then the next line's first key; the
  // rest of that line stays for the next read.
  EXPECT_EQ(keys, (std::vector<uint16_t>{0x4059, 0x406F, 0x400D, 0x4072}));
  // A key is the character plus 0x4000: Y is 0x59 and gives 0x4059, Enter is 0x0D and gives
  // 0x400D. The r of "rest" went as a key, so three characters are left.
  EXPECT_EQ(after, 3);
  EXPECT_STREQ(line, "est");
  auto sent = fixture.sent();
  ASSERT_GE(sent.size(), 1u);
  // The channel depends on the door's slot: slot 1 would ask on 3 + 2 * 1 = 5.
  EXPECT_EQ(sent[0].channel, 3 + 2 * fixture.slot());
  EXPECT_EQ(sent[0].bytes, words({12}));
}

TEST(KeyInput, NoKeyTypedAnswersZero) {
  LinkFixture fixture;
  // Starts at 1, so the 0 must come from the call.
  uint16_t key = 1;
  ASSERT_FALSE(fixture.run([&](HostLink& link) { key = link.host_poll_key(); }));
  EXPECT_EQ(key, 0);
}

// Plays the host for key requests: each request is answered with the next
// of the given messages, queued on the door's input channel.
void answer_requests(LinkFixture& fixture, std::vector<std::string> answers, int* requests) {
  // The handler outlives this function, so it shares ownership of the answers. It holds the
  // fixture by reference and the counter by pointer, and both must last as long as the run.
  auto queue = std::make_shared<std::vector<std::string>>(std::move(answers));
  fixture.set_intercept([&fixture, queue, requests](const SentMessage& message) {
    // False passes the message on to the host. True, below, keeps it back, or the host would
    // answer as well.
    if (message.channel != 3 + 2 * fixture.slot()) return false;
    ++*requests;
    // Once the answers are used up a request is still counted but gets no reply, which is how a
    // silent host is played.
    if (!queue->empty()) {
      fixture.inject(static_cast<uint16_t>(2 + 2 * fixture.slot()), queue->front());
      queue->erase(queue->begin());
    }
    return true;
  });
}

TEST(KeyInput, WaitKeySkipsValuesOutsideTheKeyRange) {
  LinkFixture fixture;
  int requests = 0;
  answer_requests(fixture,
                  {words({6, 0x0000}), words({6, 0x3FFF}), words({6, 0x8000}), words({6, 0xFFFF}), words({6, 0x4041})},
                  &requests);
  uint16_t key = 0;
  ASSERT_FALSE(fixture.run([&](HostLink& link) { key = link.host_wait_key(); }));
  EXPECT_EQ(key, 0x4041);
  // 0x3FFF and 0x8000 lie just outside the range 0x4000 to 0x7FFF. A refused value leads to a new
  // request, so four refusals and the key 0x4041 make five.
  EXPECT_EQ(requests, 5);
}

TEST(KeyInput, ALineDuringAKeyPollIsDropped) {
  LinkFixture fixture;
  fixture.clock().set_monotonic_step(50);
  int requests = 0;
  fixture.set_intercept([&](const SentMessage& message) {
    if (message.channel != 3 + 2 * fixture.slot()) return false;
    ++requests;
    const uint16_t input = static_cast<uint16_t>(2 + 2 * fixture.slot());
    // The line goes in ahead of the key, so the poll meets it first and has to get past it to
    // reach 0x4142.
    fixture.inject(input, words({1, 0}, "a long line\0"));
    fixture.inject(input, words({6, 0x4142}));
    return true;
  });
  uint16_t key = 0;
  int line = 0;
  char buffer[20];
  ASSERT_FALSE(fixture.run([&](HostLink& link) {
    key = link.host_poll_key();
    // Had the poll kept the line for later, this read would return it; instead it runs into its
    // time limit.
    line = link.host_read_line_timed(buffer, 19, 1);
  }));
  EXPECT_EQ(key, 0x4142);
  EXPECT_EQ(line, -1);  // the line is gone
}

TEST(ValueInput, AnswersTheCallersMinutesLeft) {
  LinkFixture fixture;
  uint16_t values[2] = {};
  ASSERT_FALSE(fixture.run([&](HostLink& link) {
    // With no minutes set the host answers 0x7FFF, the largest signed 16-bit value. host_control_5
    // then changes what the next request returns.
    values[0] = link.host_request_value();
    link.host_control_5(42);
    values[1] = link.host_request_value();
  }));
  EXPECT_EQ(values[0], 0x7FFF);
  EXPECT_EQ(values[1], 42);
  EXPECT_EQ(fixture.sent()[0].bytes, words({9}));
}

TEST(TimedInput, TakesALineCutsItAndGivesUpAtTheDeadline) {
  LinkFixture fixture;
  fixture.clock().set_monotonic_step(50);
  fixture.host().deliver_line(0, "hello there");
  char buffer[8] = "keep";
  int results[3] = {};
  int polls_at_zero = -1;
  ASSERT_FALSE(fixture.run([&](HostLink& link) {
    // The limit of 5 does not count the null, so the buffer needs at least 6 bytes. The rest of
    // "hello there" is not kept: the last call does wait, and finds nothing.
    results[0] = link.host_read_line_timed(buffer, 5, 3);
    int before = fixture.interrupts();
    results[1] = link.host_read_line_timed(buffer, 5, 0);
    // A limit of 0 gives up without a single interrupt, so the host is not even asked.
    polls_at_zero = fixture.interrupts() - before;
    results[2] = link.host_read_line_timed(buffer, 5, 1);
  }));
  EXPECT_EQ(results[0], 5);
  EXPECT_STREQ(buffer, "hello");  // left as it was by the later calls
  EXPECT_EQ(results[1], -1);
  EXPECT_EQ(polls_at_zero, 0);
  EXPECT_EQ(results[2], -1);
}

TEST(TextQuery, AnswersTheQueuedLineOrTheEmptyText) {
  LinkFixture fixture;
  fixture.host().deliver_line(0, "blue");
  char buffer[hostlink::kLargestQueryText + 1];
  uint16_t lengths[2] = {};
  std::string texts[2];
  ASSERT_FALSE(fixture.run([&](HostLink& link) {
    lengths[0] = link.host_query_text(buffer);
    // Copied at once, as the next query writes to the same buffer.
    texts[0] = buffer;
    // The first query used up the line, so this one gets the empty text. The two calls send
    // different requests, 15 and 25.
    lengths[1] = link.host_query_text_brief(buffer);
    texts[1] = buffer;
  }));
  EXPECT_EQ(lengths[0], 4);
  EXPECT_EQ(texts[0], "blue");
  EXPECT_EQ(lengths[1], 0);
  EXPECT_EQ(texts[1], "");
  auto sent = fixture.sent();
  EXPECT_EQ(sent[0].bytes, words({15}));
  EXPECT_EQ(sent[1].bytes, words({25}));
}

TEST(TextQuery, NoAnswerWithinTheLimitGivesTheEmptyText) {
  LinkFixture fixture;
  fixture.clock().set_monotonic_step(100);
  int requests = 0;
  answer_requests(fixture, {}, &requests);  // the host never answers
  // The old text and the length of 99 show that an unanswered query clears the buffer and returns
  // 0, whereas a timed read that gives up leaves its buffer alone.
  char buffer[hostlink::kLargestQueryText + 1] = "old";
  uint16_t length = 99;
  ASSERT_FALSE(fixture.run([&](HostLink& link) { length = link.host_query_text(buffer); }));
  EXPECT_EQ(length, 0);
  EXPECT_STREQ(buffer, "");
  // The request goes out once and is not repeated during the wait.
  EXPECT_EQ(requests, 1);
}

TEST(TextQuery, ALongReplyIsTakenAtMost200Bytes) {
  LinkFixture fixture;
  int requests = 0;
  answer_requests(fixture, {words({9, 0}, std::string(300, 'q'))}, &requests);
  char buffer[hostlink::kLargestQueryText + 1];
  uint16_t length = 0;
  ASSERT_FALSE(fixture.run([&](HostLink& link) { length = link.host_query_text(buffer); }));
  // The reply is 4 + 300 bytes long. Of the 200 taken, its two leading words use 4, which leaves
  // 196 characters.
  EXPECT_EQ(length, 196);
  EXPECT_EQ(std::string(buffer), std::string(196, 'q'));
}

TEST(Waits, AStopMessageEndsTheDoorDuringEveryWait) {
  const std::vector<std::pair<const char*, std::function<void(HostLink&)>>> waits = {
      {"host_poll_key", [](HostLink& link) { link.host_poll_key(); }},
      {"host_wait_key", [](HostLink& link) { link.host_wait_key(); }},
      {"host_request_value", [](HostLink& link) { link.host_request_value(); }},
      {"host_read_line_timed", [](HostLink& link) { char b[4]; link.host_read_line_timed(b, 3, 5); }},
      {"host_query_text", [](HostLink& link) { char b[200]; link.host_query_text(b); }},
      {"host_query_text_brief", [](HostLink& link) { char b[200]; link.host_query_text_brief(b); }},
  };
  for (const auto& [name, wait] : waits) {
    // The stop ends the door, so the next wait needs a fixture of its own.
    LinkFixture fixture;
    const auto& wait_for = wait;  // clang 14 cannot capture a structured binding
    std::optional<int> end = fixture.run([&](HostLink& link) {
      // The stop is queued from inside the door just before the wait, so the wait itself has to
      // notice it.
      fixture.host().stop_node(0);
      wait_for(link);
    });
    // An empty result would mean that the wait returned to the lambda as usual; 0 means the stop
    // ended the door inside it.
    EXPECT_EQ(end, 0) << name;
  }
}

}  // namespace
