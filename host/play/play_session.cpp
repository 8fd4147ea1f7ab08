/*
 * Joins a local terminal, pipe or file to one door on a single libuv loop. Input bytes become
 * lines in backlog_, flush hands them to the door as it takes them, and the door's texts come back
 * through the renderer to standard output. A hang-up, an idle or time limit or a signal leads to
 * stop_door, which asks the door to end and starts a grace timer. The handles are closed by
 * shut_down, reached through door_ended, and that lets run return the exit code.
 */
#include "host/play/play_session.h"

#include <uv.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <optional>

#include "host/doors/door_host.h"
#include "host/log/log.h"
#include "host/terminal/line_editor.h"
#include "host/log/output.h"
#include "host/caller/time_limit.h"
#include "host/terminal/terminal_echo.h"
#include "host/terminal/terminal_key_mode.h"

namespace host {
namespace {

constexpr uint16_t kNode = 0;
constexpr int kStopGraceMs = 5000;

class PlaySession : public DoorHostListener {
 public:
  PlaySession(uv_loop_t* loop, const PlayOptions& options)
      : loop_(loop),
        options_(options),
        renderer_(options.charset, options.raw),
        doors_(loop, CoreOptions{.node_count = 1}, *this) {}

  int run() {
    if (!options_.doors_dir.empty()) doors_.set_doors_directory(options_.doors_dir);
    // The local console's caller is the sysop: where this kernel cannot
    // confine the door, it runs unconfined after a warning.
    DoorSandbox sandbox;
    std::string why;
    if (!choose_door_sandbox(options_.no_sandbox, options_.door_command, doors_.doors_directory(), sandbox, why)) {
      log_warning("the door runs unconfined: " + why);
    } else if (options_.no_sandbox) {
      log_warning(kUnconfinedWarning);
    }
    doors_.set_sandbox(std::move(sandbox));
    doors_.core().configure_node(
        kNode, NodeSettings{options_.name, options_.ansi, options_.width, options_.sysop});
    std::string error;
    // Only the door host is on the loop yet, so on failure it alone is closed and the loop is run
    // to let that finish; shut_down would close handles that were never initialised.
    if (doors_.start_door(kNode, options_.door_command, error) < 0) {
      log_error(error);
      doors_.close();
      uv_run(loop_, UV_RUN_DEFAULT);
      return 1;
    }
    start_input();
    uv_signal_init(loop_, &interrupt_signal_);
    interrupt_signal_.data = this;
    uv_signal_start(&interrupt_signal_, on_signal, SIGINT);
    uv_signal_init(loop_, &terminate_signal_);
    terminate_signal_.data = this;
    uv_signal_start(&terminate_signal_, on_signal, SIGTERM);
    uv_timer_init(loop_, &idle_timer_);
    idle_timer_.data = this;
    uv_timer_init(loop_, &grace_timer_);
    grace_timer_.data = this;
    uv_timer_init(loop_, &time_timer_);
    time_timer_.data = this;
    restart_idle_timer();
    if (options_.time_limit_minutes > 0) {
      // A limit of 30 minutes gives 1800 seconds. The first check is called by hand: it sets the
      // node's minutes left and arms the timer for the next.
      time_limit_.emplace(options_.time_limit_minutes * 60, static_cast<int64_t>(uv_now(loop_)), options_.minute_ms);
      on_time_check(&time_timer_);
    }
    // Runs until every handle is closed; a file read still in flight
    // finishes first (reads of regular files do not block).
    uv_run(loop_, UV_RUN_DEFAULT);
    return exit_code_.value_or(1);
  }

  // DoorHostListener
  void text(uint16_t, std::string_view bytes) override { write_output(renderer_.render(bytes)); }
  void door_ended(uint16_t, int, int exit_code) override {
    exit_code_ = exit_code;
    shut_down();
  }
  void input_taken(uint16_t) override { flush(); }
  void status(uint16_t, std::string_view text) override {
    log_info("status: " + std::string(text));
  }
  void log(std::string_view line) override { log_info(line); }
  // On a terminal the next line is typed unseen; a script's lines are not
  // shown anyway.
  void secret_line(uint16_t) override {
    if (input_is_terminal_ && !echo_off_) echo_off_.emplace(0, false);
  }
  void answer_length(uint16_t, uint16_t length) override {
    // Key mode is for a single-key answer on a terminal. It is not entered while echo is off,
    // since a secret line is read by the ordinary path, where its Enter brings the echo back.
    if (length != 1 || !input_is_terminal_ || options_.line_mode || shutting_down_ || echo_off_) return;
    key_mode_.emplace(0);
    key_editor_.set_one_key_for_next_line();
  }

 private:
  void start_input() {
    // libuv has no stream for a regular file, so whatever is neither terminal, pipe nor socket,
    // such as input redirected from a file, is read piece by piece with uv_fs_read.
    uv_handle_type type = uv_guess_handle(0);
    if (type == UV_TTY) {
      input_is_terminal_ = true;
      uv_tty_init(loop_, &input_.tty, 0, 1);
      reading_stream_ = true;
    } else if (type == UV_NAMED_PIPE || type == UV_TCP) {
      uv_pipe_init(loop_, &input_.pipe, 0);
      uv_pipe_open(&input_.pipe, 0);
      reading_stream_ = true;
    }
    if (reading_stream_) {
      input_.stream.data = this;
      uv_read_start(&input_.stream, on_alloc, on_read);
    } else {
      file_read_.data = this;
      read_file_piece();
    }
  }

  static void on_alloc(uv_handle_t* handle, size_t, uv_buf_t* buffer) {
    PlaySession& self = *static_cast<PlaySession*>(handle->data);
    *buffer = uv_buf_init(self.read_buffer_, sizeof self.read_buffer_);
  }

  static void on_read(uv_stream_t* stream, ssize_t count, const uv_buf_t* buffer) {
    PlaySession& self = *static_cast<PlaySession*>(stream->data);
    if (count > 0) self.take_input(std::string_view(buffer->base, static_cast<size_t>(count)));
    if (count < 0) {
      uv_read_stop(stream);
      self.end_of_input();
    }
  }

  void read_file_piece() {
    uv_buf_t buffer = uv_buf_init(read_buffer_, sizeof read_buffer_);
    // Offset -1 reads from the file's current position, so each piece follows the last.
    uv_fs_read(loop_, &file_read_, 0, &buffer, 1, -1, on_file_read);
  }

  static void on_file_read(uv_fs_t* request) {
    PlaySession& self = *static_cast<PlaySession*>(request->data);
    ssize_t count = request->result;
    uv_fs_req_cleanup(request);
    // A read in flight at shut_down still completes; its bytes are dropped and no further read is
    // started, which would keep the loop going.
    if (self.shutting_down_) return;
    if (count > 0) {
      self.take_input(std::string_view(self.read_buffer_, static_cast<size_t>(count)));
      self.read_file_piece();
    } else {
      self.end_of_input();
    }
  }

  void take_input(std::string_view bytes) {
    restart_idle_timer();
    if (key_mode_) {
      // The whole read goes through the line editor, which takes its first
      // key as the answer (and the Enter that came with it).
      LineEditor::Output out;
      key_editor_.feed(bytes, out);
      write_output(out.echo);
      key_editor_.forget();  // what follows in the same read without Enter
      if (!out.lines.empty()) {
        key_mode_.reset();
        renderer_.note_line_entered();
        for (std::string& line : out.lines) backlog_.push_back(std::move(line));
      }
      flush();
      return;
    }
    for (char c : bytes) {
      if (c == '\n') {
        // A line "look" ended by CR LF arrives as "look". The carriage return waits in partial_,
        // so this also works when the two bytes come in different reads.
        if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
        backlog_.push_back(std::move(partial_));
        partial_.clear();
        echo_off_.reset();
        if (input_is_terminal_) renderer_.note_line_entered();
      } else if (partial_.size() < kLongestLine) {
        // Bytes past the limit are dropped until the next newline: a line of 5000 bytes is
        // delivered as its first 4096.
        partial_.push_back(c);
      }
    }
    flush();
  }

  void end_of_input() {
    if (!partial_.empty()) backlog_.push_back(std::move(partial_));
    partial_.clear();
    hang_up_ = true;
    flush();
  }

  void flush() {
    // Delivering a line can take one off the channel at once, which calls
    // back here: the outer loop goes on with the rest.
    if (flushing_) return;
    flushing_ = true;
    while (!backlog_.empty() && doors_.core().deliver_line(kNode, backlog_.front())) backlog_.pop_front();
    flushing_ = false;
    // With three lines queued and the input at its end, this stops the door only after the third
    // is delivered. A refused line stays at the front until input_taken or new input calls flush
    // again.
    if (backlog_.empty() && hang_up_ && !stop_sent_) stop_door();
  }

  void write_output(std::string_view bytes) {
    if (bytes.empty()) return;
    write_all(1, bytes);
    last_written_ = bytes.back();
  }

  static void on_time_check(uv_timer_t* timer) {
    PlaySession& self = *static_cast<PlaySession*>(timer->data);
    if (self.shutting_down_ || self.stop_sent_) return;
    TimeLimit::Check check = self.time_limit_->check(static_cast<int64_t>(uv_now(self.loop_)));
    self.doors_.core().set_minutes_left(kNode, check.minutes_left);
    if (!check.text.empty()) {
      if (isatty(1)) {
        // The warning gets a line of its own: a door prompt left without a newline is ended first.
        // last_written_ starts as a newline, so no empty line appears before the first output.
        self.write_output((self.last_written_ == '\n' ? "" : "\r\n") + check.text + "\r\n");
        self.renderer_.note_line_entered();
      } else {
        log_info(check.text);
      }
    }
    if (check.event == TimeLimit::Event::kTimeUp) {
      self.hang_up_ = true;
      self.stop_door();
      return;
    }
    uv_timer_start(timer, on_time_check, static_cast<uint64_t>(check.next_check_ms), 0);
  }

  void stop_door() {
    if (stop_sent_) return;
    stop_sent_ = true;
    doors_.core().stop_node(kNode);
    // If the door ended during stop_node, shut_down has already closed the grace timer, and a
    // closing timer must not be started.
    if (!shutting_down_) uv_timer_start(&grace_timer_, on_grace_over, kStopGraceMs, 0);
  }

  void restart_idle_timer() {
    if (options_.idle_seconds > 0 && !shutting_down_) {
      // Starting a running timer again resets it, so the limit counts from the latest input, not
      // from the start of the visit.
      uv_timer_start(&idle_timer_, on_idle, static_cast<uint64_t>(options_.idle_seconds) * 1000, 0);
    }
  }

  static void on_idle(uv_timer_t* timer) {
    PlaySession& self = *static_cast<PlaySession*>(timer->data);
    log_info("no input for " + std::to_string(self.options_.idle_seconds) + " seconds: stopping the door");
    self.stop_door();
  }

  static void on_grace_over(uv_timer_t* timer) {
    PlaySession& self = *static_cast<PlaySession*>(timer->data);
    log_warning("the door did not end after the stop message: killing it");
    self.doors_.kill_all();
  }

  static void on_signal(uv_signal_t* handle, int) {
    PlaySession& self = *static_cast<PlaySession*>(handle->data);
    // libuv calls this from the loop, not in signal context, so ordinary calls are allowed. A
    // second signal changes nothing, as stop_door acts once.
    self.hang_up_ = true;
    self.stop_door();
  }

  void shut_down() {
    // Closing a libuv handle twice is an error, so the rest runs once.
    if (shutting_down_) return;
    shutting_down_ = true;
    echo_off_.reset();
    key_mode_.reset();
    if (reading_stream_) {
      uv_read_stop(&input_.stream);
      // libuv's tty and pipe handles begin with the fields of uv_stream_t, so the union's stream
      // member closes whichever was opened.
      uv_close(reinterpret_cast<uv_handle_t*>(&input_.stream), nullptr);
    }
    uv_close(reinterpret_cast<uv_handle_t*>(&interrupt_signal_), nullptr);
    uv_close(reinterpret_cast<uv_handle_t*>(&terminate_signal_), nullptr);
    uv_close(reinterpret_cast<uv_handle_t*>(&idle_timer_), nullptr);
    uv_close(reinterpret_cast<uv_handle_t*>(&grace_timer_), nullptr);
    uv_close(reinterpret_cast<uv_handle_t*>(&time_timer_), nullptr);
    doors_.close();
  }

  static constexpr size_t kLongestLine = 4096;

  uv_loop_t* loop_;
  const PlayOptions& options_;
  TerminalRenderer renderer_;
  DoorHost doors_;
  union {
    uv_stream_t stream;
    uv_tty_t tty;
    uv_pipe_t pipe;
  } input_{};
  uv_fs_t file_read_{};
  bool reading_stream_ = false;
  bool input_is_terminal_ = false;
  // Shared by stream and file reads, of which a session uses just one kind; take_input must copy
  // what it needs before the next read overwrites it.
  char read_buffer_[4096];
  std::string partial_;
  std::deque<std::string> backlog_;
  bool hang_up_ = false;
  bool flushing_ = false;
  bool stop_sent_ = false;
  bool shutting_down_ = false;
  uv_signal_t interrupt_signal_{};
  uv_signal_t terminate_signal_{};
  uv_timer_t idle_timer_{};
  uv_timer_t grace_timer_{};
  uv_timer_t time_timer_{};
  std::optional<TimeLimit> time_limit_;
  char last_written_ = '\n';  // the last byte written to standard output
  std::optional<int> exit_code_;
  std::optional<TerminalEchoOff> echo_off_;  // while a secret line is typed
  std::optional<TerminalKeyMode> key_mode_;  // while a one-key answer is awaited
  LineEditor key_editor_{kLongestLine};
};

}  // namespace

int run_play(const PlayOptions& options) {
  uv_loop_t loop;
  uv_loop_init(&loop);
  int code;
  {
    // The session holds the handles that the loop points to. The inner block destroys it after run
    // has seen them closed and before the loop itself is closed.
    PlaySession session(&loop, options);
    code = session.run();
  }
  uv_loop_close(&loop);
  return code;
}

}  // namespace host
