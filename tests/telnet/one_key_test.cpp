// One-key answers in the host's line input, the time limit's arithmetic,
// and the plain-character terminal: pure pieces, table-driven.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/terminal/line_editor.h"
#include "host/caller/time_limit.h"
#include "host/terminal/terminal_renderer.h"

namespace {

using host::LineEditor;
using host::TimeLimit;

// Each read is fed after the door's hint that the next answer is one key
// (when `hint` is set for that read).
struct KeyCase {
  const char* what;
  std::vector<std::string> reads;
  // Entry i belongs to read i. The loop indexes it without a check, so a row needs at least as
  // many entries here as it has reads.
  std::vector<bool> hint_before;
  std::string echo;
  std::vector<std::string> lines;
  bool utf8 = false;
  LineEditor::Echo mode = LineEditor::Echo::kPlain;
};

void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.what; }

class OneKeyCases : public testing::TestWithParam<KeyCase> {};

TEST_P(OneKeyCases, EchoAndLines) {
  const KeyCase& c = GetParam();
  // Wide enough that no row reaches the bound.
  LineEditor editor(79);
  editor.set_utf8(c.utf8);
  editor.set_echo(c.mode);
  LineEditor::Output out;
  for (size_t i = 0; i < c.reads.size(); ++i) {
    // The hint has to come before the read it is meant for, since feed() handles the bytes at
    // once.
    if (c.hint_before[i]) editor.set_one_key_for_next_line();
    editor.feed(c.reads[i], out);
  }
  EXPECT_EQ(out.echo, c.echo) << c.what;
  EXPECT_EQ(out.lines, c.lines) << c.what;
}

// The border between reads decides whom an Enter belongs to: "E\r\n" in one read is the single
// line "E", while "E" and then "\r" make "E" and an empty line. The hint outlasts keys that are
// dropped, so after \x01 and an arrow key the "t" of the next read is still a one-key answer. In
// the UTF-8 row \xc3 alone completes nothing; \xa9 ends the line, and the x is echoed as the start
// of a line that never gets its Enter.
INSTANTIATE_TEST_SUITE_P(
    Keys, OneKeyCases,
    testing::Values(
        KeyCase{"a key is the whole line, echoed with a new line", {"p"}, {true}, "p\r\n", {"p"}},
        KeyCase{"Enter alone is the empty line", {"\r"}, {true}, "\r\n", {""}},
        KeyCase{"the Enter sent with the key belongs to it", {"E\r\n"}, {true}, "E\r\n", {"E"}},
        KeyCase{"so does a bare LF", {"E\n"}, {true}, "E\r\n", {"E"}},
        KeyCase{"an Enter in a later read is the next line", {"E", "\r"}, {true, false}, "E\r\n\r\n", {"E", ""}},
        KeyCase{"keys after the answer make a line of their own", {"Pbet\r"}, {true}, "P\r\nbet\r\n", {"P", "bet"}},
        KeyCase{"only the next line: the one after waits for Enter", {"a", "bc", "\r"}, {true, false, false},
                "a\r\nbc\r\n", {"a", "bc"}},
        KeyCase{"a second hint, a second one-key line", {"a", "b"}, {true, true}, "a\r\nb\r\n", {"a", "b"}},
        KeyCase{"control keys and arrow keys are no answer", {"\x01\x1b[A", "t"}, {true, false}, "t\r\n", {"t"}},
        KeyCase{"a line begun before the hint waits for Enter", {"ab", "c\r"}, {false, true}, "abc\r\n", {"abc"}},
        KeyCase{"a UTF-8 key is one character of several bytes", {"\xc3", "\xa9x"}, {true, false},
                "\xc3\xa9\r\nx", {"\xc3\xa9"}, true},
        KeyCase{"a masked one-key answer shows a star", {"y"}, {true}, "*\r\n", {"y"}, false,
                LineEditor::Echo::kMasked}));

// The allowance is given in seconds and the clock in ticks, so 6 * 60 seconds end at tick 6000.
// Minutes left are rounded up: at 999 a little over five remain and 6 is reported, at 4999 a
// little over one and 2 is reported.
TEST(TimeLimit, WarnsAtFiveAndOneMinuteThenEnds) {
  const int64_t minute = 1000;  // an injected clock: a minute of 1000 ticks
  TimeLimit limit(6 * 60, 0, minute);
  EXPECT_EQ(limit.minutes_left(0), 6);
  EXPECT_EQ(limit.take_event(0), TimeLimit::Event::kNone);
  // The wait reaches to the next mark: 1000 ticks to the five-minute warning here, and a single
  // tick at 4999, as the one-minute warning is due at 5000.
  EXPECT_EQ(limit.next_check_ms(0), minute);
  EXPECT_EQ(limit.minutes_left(999), 6);
  EXPECT_EQ(limit.take_event(999), TimeLimit::Event::kNone);
  EXPECT_EQ(limit.minutes_left(1000), 5);
  EXPECT_EQ(limit.take_event(1000), TimeLimit::Event::kWarning);
  EXPECT_EQ(limit.take_event(1000), TimeLimit::Event::kNone) << "each warning once";
  EXPECT_EQ(limit.take_event(4999), TimeLimit::Event::kNone);
  EXPECT_EQ(limit.minutes_left(4999), 2);
  EXPECT_EQ(limit.next_check_ms(4999), 1);
  EXPECT_EQ(limit.take_event(5000), TimeLimit::Event::kWarning);
  EXPECT_EQ(limit.minutes_left(5500), 1);
  EXPECT_EQ(limit.take_event(5999), TimeLimit::Event::kNone);
  EXPECT_EQ(limit.take_event(6000), TimeLimit::Event::kTimeUp);
  EXPECT_EQ(limit.minutes_left(6000), 0);
  EXPECT_EQ(limit.take_event(7000), TimeLimit::Event::kNone) << "the end once";
  EXPECT_EQ(limit.next_check_ms(7000), 0);
}

// The first call starts at tick 100 and ends at 3100, so it is below five minutes from the start
// and has one minute left at 2100. The second ends at 10000; a first look at 9500 has passed the
// marks at 5000 and 9000 together.
TEST(TimeLimit, ACallWithLittleTimeIsWarnedAtOnceAndAJumpGivesOneWarning) {
  TimeLimit short_call(3 * 60, 100, 1000);
  EXPECT_EQ(short_call.take_event(100), TimeLimit::Event::kWarning);
  EXPECT_EQ(short_call.minutes_left(100), 3);
  EXPECT_EQ(short_call.take_event(2100), TimeLimit::Event::kWarning) << "the one-minute mark still comes";
  TimeLimit jumped(10 * 60, 0, 1000);
  EXPECT_EQ(jumped.take_event(9500), TimeLimit::Event::kWarning);
  EXPECT_EQ(jumped.take_event(9600), TimeLimit::Event::kNone) << "past both marks: one warning";
  // With no time at all the end comes at once, with no warning before it.
  TimeLimit none_left(0, 0, 1000);
  EXPECT_EQ(none_left.take_event(0), TimeLimit::Event::kTimeUp);
  EXPECT_EQ(TimeLimit::warning_text(5), "You have 5 minutes left for this call.");
  EXPECT_EQ(TimeLimit::warning_text(1), "You have 1 minute left for this call.");
}

TEST(AsciiTerminal, EveryHighByteIsOnePlainCharacter) {
  // The counter is an int because an unsigned char could never reach 256 and the loop would not
  // end.
  for (int byte = 128; byte < 256; ++byte) {
    char plain = host::cp437_to_ascii(static_cast<unsigned char>(byte));
    EXPECT_TRUE(plain >= 0x20 && plain < 0x7f) << byte;
  }
  struct Pair {
    unsigned char byte;
    char plain;
  } pairs[] = {{0xc9, '+'}, {0xcd, '='}, {0xbb, '+'}, {0xba, '|'}, {0xc4, '-'}, {0xb3, '|'}, {0xda, '+'},
               {0xdb, '#'}, {0xb0, '.'}, {0x82, 'e'}, {0x9a, 'U'}, {0xf8, 'o'}, {0xff, ' '}};
  // The cast makes a failure print the byte as a number instead of a raw character.
  for (const Pair& pair : pairs) EXPECT_EQ(host::cp437_to_ascii(pair.byte), pair.plain) << int(pair.byte);
  host::TerminalRenderer renderer(host::Charset::kAscii, false);
  // A CR with no LF after it starts a new line in the output, while CR LF stays one line end. The
  // escape sequence passes through unchanged between the replaced characters.
  EXPECT_EQ(renderer.render("\r\xc9\xcd\xbb\x1b[1m\xba\r\n"), "\r\n+=+\x1b[1m|\r\n");
}

}  // namespace
