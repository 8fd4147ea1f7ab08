// One caller on one node: the door on the node, the caller's lines to it
// and its texts back, the idle timeout and the end of the call. The caller's
// connection (host/caller/caller_connection.h) exists before: the login
// pool hands it over once the caller has logged in, or a drop-file front
// end opens it and puts the caller on the node at once.
//
//   NodeSession session(loop, host, node, settings, std::move(connection));
//   session.begin_door(node_settings, utf8, after_enter);
//   // the front end routes its DoorHost's events by node:
//   session.door_text(bytes); session.input_taken(); session.door_ended(code);
//   // and learns through SessionHost::session_finished(node) that the
//   // session is over (every handle closed): only then may it go.
//
// Lines. Each finished line goes to the door as one input message; lines
// the door's channel has no room for wait in a backlog, sent on
// input_taken(). The backlog holds at most 32 lines: at 32 nothing more is
// read from the caller until the door has taken one (one read can add at
// most 4 KiB of lines beyond it). Lines of a UTF-8 terminal are turned into
// code page 437 first. Lines that may hold a secret are wiped once sent.
//
// Output. The door's texts are held (CallerConnection::hold) and go out
// together, in one write, when the door next waits (for a line, a key, an
// event), when anything else is written to the caller, when
// kHeldOutputLimit bytes are held, or kHeldOutputMs after the first held
// text, whichever comes first: a screen of many texts costs one write. The
// echo of a line the door will answer is held the same way, so a line and
// its answer reach the caller in one write too.
//
// Ends. A hang-up, an idle timeout or the host going down sends the door the
// stop message; a door that has not ended 5 seconds later is killed. When
// the door ends, the caller is told goodbye and disconnected (a drop-file
// session only lets go of the connection: the BBS that started it goes on
// with the caller). Idle: after `idle_seconds` without a key the caller is
// warned; a further minute (or `idle_seconds`, if shorter) without a key
// hangs up.
//
// The host's own lines. A page, a warning or a countdown (host_line())
// goes on a fresh line between the door's texts, and then the door's
// unfinished line is shown again: the door's text since its last line end
// (the prompt) and what the caller has typed of the answer so far (as its
// echo showed it: '*'s when masked, nothing when hidden). Of the prompt
// its characters and colours (SGR sequences) are shown again; other
// control characters and escape sequences are left out, since they would
// move the cursor or clear what the host has just written. A prompt longer
// than kLongestPrompt bytes is no prompt and is not shown again.
//
// Time. With `time_limit_seconds` the call has that long in the door (from
// the start of the door): the caller is warned at 5 and 1 minutes left, on
// a fresh line between the door's texts; when the time is up the caller is
// told so and the door gets the stop message. Value requests (9) answer
// the real minutes left. The sysop may give or take minutes
// (change_time()): a caller without a limit gets one from now; the caller
// is told the new figure at once, and the warnings come again as it passes
// their marks (host/caller/time_limit.h).
//
// Chat. The sysop may join the caller (begin_chat()): the caller is told,
// and until the sysop leaves what the caller types goes to the chat
// (CallerConnection's side line), not to the door, which waits: its texts
// are held back (at most kMostChatHeldOutput bytes, else the chat ends)
// and shown after the chat, and the line the caller had begun for it stays
// as it was. Each of the sysop's lines shows as "Sysop: TEXT"; the host's
// own lines come the same way, each on a line of its own with the line the
// caller is typing shown again below it. When the sysop leaves, the caller
// is told so and sees the door's unfinished line again. A call that ends
// ends the chat (SysopChat::chat_over).
//
// One key. When the door says that its next answer is one key (service 8)
// and `one_key` is set, the first key is the whole line (LineEditor).
#ifndef TALVO_HOST_CALLER_NODE_SESSION_H_
#define TALVO_HOST_CALLER_NODE_SESSION_H_

#include <uv.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/doors/door_host.h"
#include "host/caller/caller_connection.h"
#include "host/terminal/cp437_input.h"
#include "host/caller/time_limit.h"
#include "host/terminal/terminal_renderer.h"

namespace host {

class SessionHost {
 public:
  virtual ~SessionHost() = default;
  virtual DoorHost& doors() = 0;
  virtual const std::vector<std::string>& door_command() const = 0;
  virtual void log(std::string_view line) = 0;
  virtual void session_finished(uint16_t node) = 0;
};

// The sysop's side of a chat with the caller (serve joins it to the control
// socket, host/serve/chat_link.h).
class SysopChat {
 public:
  virtual ~SysopChat() = default;
  // A line the caller typed (code page 437).
  virtual void caller_said(std::string_view line) = 0;
  // The chat ended on the caller's side (the call is ending, or the door
  // had too much to show): the session calls nothing more.
  virtual void chat_over(std::string_view why) = 0;
};

struct SessionSettings {
  int idle_seconds = 0;           // 0: no idle limit
  bool own_connection = true;     // hang up at the end (else let go)
  bool one_key = true;            // take one-key answers without Enter
  std::optional<int64_t> time_limit_seconds;  // none: no limit
  int64_t minute_ms = TimeLimit::kMinuteMs;   // shorter in tests
};

class NodeSession : private ConnectionUser {
 public:
  static constexpr size_t kMostWaitingLines = 32;
  static constexpr int kStopGraceMs = 5000;
  static constexpr size_t kHeldOutputLimit = 16384;
  static constexpr int kHeldOutputMs = 10;
  static constexpr size_t kLongestPrompt = 1024;
  static constexpr size_t kMostChatHeldOutput = 64 * 1024;
  static constexpr int64_t kMostMinutesLeft = 0x7FFE;  // what a door can be told
  static constexpr const char* kChatBeginsText = "The sysop has joined you for a chat.";
  static constexpr const char* kSysopPrefix = "Sysop: ";
  static constexpr const char* kChatEndsText = "The sysop has left the chat.";

  NodeSession(uv_loop_t* loop, SessionHost& host, uint16_t node, SessionSettings settings,
              std::unique_ptr<CallerConnection> connection);
  ~NodeSession() override;
  NodeSession(const NodeSession&) = delete;
  NodeSession& operator=(const NodeSession&) = delete;

  uint16_t node() const { return node_; }
  const std::string& caller_name() const { return caller_name_; }
  const std::string& peer_name() const { return connection_->peer_name(); }

  // Puts the caller on the node and starts the door (and the connection,
  // unless the login started it); `after_enter`: the caller's Enter has
  // just been echoed.
  void begin_door(const NodeSettings& settings, Charset charset, bool after_enter);
  void door_text(std::string_view bytes);
  // The door waits: what it said goes out now.
  void door_waiting();
  // The door asks for a secret line: the caller's next line shows as '*'.
  void secret_line();
  // The door's next answer is `length` keys long (1: one key).
  void answer_length(uint16_t length);
  void door_ended(int exit_code);
  void input_taken() { flush_backlog(); }
  // The host is going down (or the caller was told to go): stop the door and
  // hang up.
  void shut_down(std::string_view why);
  // A line of the host's own for the caller (a page, a warning; code page
  // 437), on a fresh line between the door's texts, the door's unfinished
  // line shown again after it.
  void host_line(std::string_view text);

  // The sysop joins the caller for a chat; false, with why not in `error`,
  // when there is a chat already or the call is ending.
  bool begin_chat(SysopChat& sysop, std::string& error);
  // A line of the sysop's in the chat (code page 437).
  void sysop_said(std::string_view line);
  // The sysop has left the chat: the door goes on where it was.
  void end_chat();
  bool in_chat() const { return chat_ != nullptr; }

  // Gives the caller `minutes` more (less than 0: takes them): true with
  // the new time left in `reply`, or false with why not.
  bool change_time(int64_t minutes, std::string& reply);

  // What the sysop's node list shows beside the host's tables.
  bool in_door() const { return door_slot_ >= 0; }
  int64_t call_since() const { return call_since_; }
  int64_t idle_seconds() const;
  bool utf8() const { return utf8_; }
  const std::string& terminal_name() const { return connection_->terminal_type(); }
  // The caller's address without a port ("" where the transport has none).
  const std::string& address() const { return connection_->address(); }

 private:
  // ConnectionUser
  void caller_typed() override;
  void caller_line(std::string line) override;
  void caller_side_line(std::string line) override;
  bool hold_echo_for_answer() override;
  void caller_window(uint16_t columns) override;
  void caller_gone(std::string_view why) override;
  void connection_closed() override;

  static void on_idle(uv_timer_t* timer);
  static void on_grace_over(uv_timer_t* timer);
  static void on_time_check(uv_timer_t* timer);
  void start_time_limit();
  static void on_held_output_due(uv_timer_t* timer);
  void start_held_output_timer();

  void log(std::string_view line);
  void write_caller(std::string_view bytes);
  void note_prompt(std::string_view rendered);
  // The door's unfinished line as it is shown again (above).
  std::string unfinished_line() const;
  // A last line before the call ends: nothing is shown again after it.
  void final_line(std::string_view text);
  void chat_line(std::string_view encoded);
  void finish_chat();
  void end_chat_for(std::string_view why);
  void flush_backlog();
  void restart_idle_timer();
  void hang_up(std::string_view why);
  void stop_door();
  void clear_backlog();
  void maybe_finish();
  uv_timer_t* timer(int index) { return &timers_[index]; }

  uv_loop_t* loop_;
  SessionHost& host_;
  uint16_t node_;
  SessionSettings settings_;
  std::unique_ptr<CallerConnection> connection_;
  std::optional<TerminalRenderer> renderer_;
  Utf8ToCp437 cp437_;
  bool utf8_ = false;
  std::string caller_name_;
  int64_t call_since_ = 0;    // Unix seconds
  uint64_t last_key_ms_ = 0;  // the loop's clock

  int door_slot_ = -1;  // -1: no door running
  bool stop_sent_ = false;
  std::deque<std::string> backlog_;
  bool flushing_ = false;
  bool idle_warned_ = false;
  std::optional<TimeLimit> time_limit_;
  // The door's rendered text since its last line end (the prompt), unless
  // it grew past kLongestPrompt (then nothing until the next line end).
  std::string prompt_;
  bool prompt_too_long_ = false;
  SysopChat* chat_ = nullptr;  // set while the sysop chats with the caller
  std::string chat_held_;      // the door's texts meanwhile

  bool ending_ = false;
  bool finishing_ = false;
  int open_timers_ = 0;
  // 0 idle, 1 stop grace (also the deadline for a slow hang-up), 2 time limit,
  // 3 the held output's due time
  uv_timer_t timers_[4]{};
};

}  // namespace host

#endif  // TALVO_HOST_CALLER_NODE_SESSION_H_
