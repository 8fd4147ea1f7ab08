// Collects the caller's keystrokes into lines, the way a BBS host does it:
// the host echoes what is typed, backspace (BS or DEL) takes back the last
// character, and Enter ends the line.
//
// Enter is a CR, a CR LF, a CR NUL, or a bare LF: whatever the terminal
// sends, each is one Enter, also when the pair is split across two reads.
// Other control bytes (and escape sequences such as the arrow keys) are
// dropped. A line is at most `longest_line` bytes; further keys are not
// taken (and not echoed) until Enter or a backspace, and a line typed while
// the limit was lowered is cut to the new limit.
//
// One key: set_one_key_for_next_line() makes the next line one key long
// (a menu answer): the first character typed is the whole line, echoed and
// ended as if Enter followed; Enter alone still gives the empty line. An
// Enter that arrives in the same piece of input right after that key (a
// terminal that sends whole lines, "P\r\n") belongs to the answer. A line
// begun before the hint still waits for Enter.
//
// Echo: kPlain shows the keys, kMasked shows '*' for each (passwords),
// kNone shows nothing. For a UTF-8 terminal a backspace takes back a whole
// character; the line is kept as the terminal sent it.
//
//   LineEditor editor(79);
//   LineEditor::Output out;
//   editor.feed(bytes, out);   // out.echo: bytes for the terminal
//                              // out.lines: each completed line
#ifndef TALVO_HOST_TERMINAL_LINE_EDITOR_H_
#define TALVO_HOST_TERMINAL_LINE_EDITOR_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

class LineEditor {
 public:
  enum class Echo { kPlain, kMasked, kNone };
  struct Output {
    std::string echo;
    std::vector<std::string> lines;
  };

  explicit LineEditor(size_t longest_line) : longest_line_(longest_line) {}
  ~LineEditor() { forget(); }
  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;

  void set_echo(Echo echo) {
    echo_ = echo;
    echo_after_line_.reset();
  }
  // Echoes the next line (the one being typed, or the next to come) with
  // `echo`, then goes back to the echo set before.
  void set_echo_for_next_line(Echo echo) {
    if (!echo_after_line_) echo_after_line_ = echo_;
    echo_ = echo;
  }
  void set_one_key_for_next_line() { one_key_ = true; }
  void set_utf8(bool utf8) { utf8_ = utf8; }
  void set_longest_line(size_t longest_line) { longest_line_ = longest_line; }
  // What the terminal shows of the line typed so far, as its echo showed
  // it: the line, a '*' for each character when masked, nothing when
  // hidden (for showing the line again after the host's own words).
  std::string shown_line() const;
  // Appends the echo and the completed lines of `bytes` to `out`.
  void feed(std::string_view bytes, Output& out);
  // Drops the line typed so far, wiping it from memory (it may hold a
  // password).
  void forget();

 private:
  void enter(Output& out);
  void erase_one(Output& out);
  // The line holds one whole character (for a UTF-8 terminal, all its bytes).
  bool one_character() const;

  size_t longest_line_;
  Echo echo_ = Echo::kPlain;
  std::optional<Echo> echo_after_line_;  // set while one line has its own echo
  bool utf8_ = false;
  bool one_key_ = false;    // the next line is one key
  bool after_cr_ = false;   // a LF or NUL now completes the CR's Enter
  int escape_state_ = 0;    // 0 none, 1 after ESC, 2 inside ESC [ ...
  std::string line_;
};

// Wipes a string that held a secret (its whole buffer, also after it was
// moved from), then empties it.
void wipe(std::string& secret);

}  // namespace host

#endif  // TALVO_HOST_TERMINAL_LINE_EDITOR_H_
