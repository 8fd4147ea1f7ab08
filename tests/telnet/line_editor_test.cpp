// The host's line input: what each key sequence echoes and which lines it
// makes, pieces fed one after another as separate reads.
#include "host/terminal/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using host::LineEditor;
using Echo = LineEditor::Echo;

// A row describes the whole life of one editor: the reads go in one by one, while `echo` and
// `lines` are totals over all of them. Rows that leave out the last two fields run with plain echo
// and one byte per character.
struct Case {
  const char* what;
  std::vector<std::string> reads;
  std::string echo;
  std::vector<std::string> lines;
  Echo mode = Echo::kPlain;
  bool utf8 = false;
};

// GoogleTest finds this through the namespace of Case and names the row in its messages instead of
// dumping the bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

class LineEditorCases : public testing::TestWithParam<Case> {};

TEST_P(LineEditorCases, EchoAndLines) {
  const Case& c = GetParam();
  // The rows about the bound count on this 8. In "12345678x\by" the x finds no room and is dropped
  // without echo, so the backspace takes the 8 and the line becomes "1234567y".
  LineEditor editor(8);
  editor.set_echo(c.mode);
  editor.set_utf8(c.utf8);
  LineEditor::Output out;
  for (const std::string& read : c.reads) editor.feed(read, out);
  EXPECT_EQ(out.echo, c.echo) << c.what;
  EXPECT_EQ(out.lines, c.lines) << c.what;
}

using namespace std::string_literals;

// The `s` suffix keeps a NUL that a plain literal would end at: "ab\r\0"s is four bytes long. The
// literal after \x7f is broken in two because the d would otherwise be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Keys, LineEditorCases,
    testing::Values(
        Case{"CR LF is one Enter", {"ab\r\n"}, "ab\r\n", {"ab"}},
        Case{"CR NUL is one Enter", {"ab\r\0"s}, "ab\r\n", {"ab"}},
        Case{"a bare CR is one Enter", {"ab\rcd\r"}, "ab\r\ncd\r\n", {"ab", "cd"}},
        Case{"a bare LF is one Enter", {"ab\ncd\n"}, "ab\r\ncd\r\n", {"ab", "cd"}},
        Case{"CR and LF split across reads", {"ab\r", "\ncd\r", "\0"s, "\r\n"}, "ab\r\ncd\r\n\r\n",
             {"ab", "cd", ""}},
        Case{"LF CR is two Enters", {"\n\r"}, "\r\n\r\n", {"", ""}},
        Case{"backspace and DEL take one back", {"abc\b\x7f" "d\r"}, "abc\b \b\b \bd\r\n", {"ad"}},
        Case{"backspace on an empty line does nothing", {"\b\x7fx\r"}, "x\r\n", {"x"}},
        Case{"the line is bounded", {"123456789\r"}, "12345678\r\n", {"12345678"}},
        Case{"room again after a backspace", {"12345678x\by\r"}, "12345678\b \by\r\n", {"1234567y"}},
        Case{"control keys and arrow keys are dropped", {"a\x01\x1b[A\x1b[1;5Cb\x1bOBc\r"}, "abc\r\n", {"abc"}},
        Case{"an arrow key split across reads", {"a\x1b", "[", "Db\r"}, "ab\r\n", {"ab"}},
        Case{"a lone ESC keeps the next key", {"\x1bx\r"}, "x\r\n", {"x"}},
        Case{"masked echo", {"pass\bw\r"}, "****\b \b*\r\n", {"pasw"}, Echo::kMasked},
        Case{"no echo but the line end", {"secret\b\r"}, "\r\n", {"secre"}, Echo::kNone},
        Case{"UTF-8: backspace takes the whole character", {"a\xc3\xa9\b\r"}, "a\xc3\xa9\b \b\r\n", {"a"},
             Echo::kPlain, true},
        Case{"UTF-8: masked echo is one star per character", {"\xc3\xa9x\r"}, "**\r\n", {"\xc3\xa9x"},
             Echo::kMasked, true},
        Case{"CP437: bytes from 128 up are characters", {"\x82\xff\r"}, "\x82\xff\r\n", {"\x82\xff"}}));

// The bound counts bytes: five characters are held here, but they take six bytes, so a limit of 5
// already cuts.
TEST(LineEditor, ALineTypedBeforeTheLimitWasLoweredIsCutToIt) {
  LineEditor editor(8);
  editor.set_utf8(true);
  LineEditor::Output out;
  editor.feed("abcd\xc3\xa9", out);
  editor.set_longest_line(5);  // cuts inside the two-byte character: all of it goes
  editor.feed("\r", out);
  EXPECT_EQ(out.lines, std::vector<std::string>{"abcd"});
}

// Asked for in mid-line, the mask covers the rest of that line, so "abcd" echoes as "ab**" and
// "pw" is plain again. Asked for between lines, it covers the whole of "xy" and ends with its
// Enter.
TEST(LineEditor, AMaskedNextLineGoesBackToTheEchoBeforeIt) {
  LineEditor editor(8);
  LineEditor::Output out;
  editor.feed("ab", out);
  editor.set_echo_for_next_line(Echo::kMasked);  // asked while a line is being typed
  editor.feed("cd\rpw\r", out);
  editor.set_echo_for_next_line(Echo::kMasked);
  editor.feed("xy\rok\r", out);
  EXPECT_EQ(out.echo, "ab**\r\npw\r\n**\r\nok\r\n");
  EXPECT_EQ(out.lines, (std::vector<std::string>{"abcd", "pw", "xy", "ok"}));
}

}  // namespace
