/*
 * Serves one caller, described by a drop file, from reading that file to the exit status.
 * run_door32 checks the file and options, then runs a Door32Host on a loop of its own. That object
 * sits between the two sides: it passes door events to the session, and gives the session the
 * DoorHost and the door command. Control stays in uv_run until session_finished drops the session
 * and closes the signal handles and the doors, which lets the loop run out.
 */
#include "host/dropfile/door32_session.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uv.h>

#include <iostream>
#include <memory>

#include "host/dropfile/drop_file.h"
#include "host/log/log.h"
#include "host/caller/node_session.h"
#include "host/telnet/stream_transport.h"

namespace host {
namespace {

// A negative, closed or non-socket descriptor gives false, so a handle from a drop file can be
// tested before use.
bool is_socket(int fd) {
  struct stat status {};
  return fd >= 0 && fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
}

// Falls back to 80 when the descriptor is no terminal or reports a width of 0.
uint16_t terminal_columns(int fd) {
  struct winsize size {};
  if (isatty(fd) && ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

class Door32Host : public DoorHostListener, public SessionHost {
 public:
  // Node numbers are one-based in the drop file and zero-based inside, so node 3 needs a node
  // count of 3 and is served as index 2.
  Door32Host(uv_loop_t* loop, const Door32Options& options, const DropFileInfo& info)
      : loop_(loop),
        options_(options),
        info_(info),
        doors_(loop, CoreOptions{.node_count = info.node}, *this) {
    if (!options.doors_dir.empty()) doors_.set_doors_directory(options.doors_dir);
  }

  // Confines the doors, or says why they cannot be.
  bool confine_doors() {
    DoorSandbox sandbox;
    std::string why;
    if (!choose_door_sandbox(options_.no_sandbox, options_.door_command, doors_.doors_directory(), sandbox, why)) {
      log_error("vindel-host door: " + why);
      return false;
    }
    if (options_.no_sandbox) log_warning(kUnconfinedWarning);
    doors_.set_sandbox(std::move(sandbox));
    return true;
  }

  int run() {
    // Confinement is settled before the session exists, so a refusal ends the run with status 1
    // and no door started.
    if (!confine_doors()) return 1;
    // The caller: the BBS's socket, else standard input and output.
    int fd = 0;
    bool socket = false;
    if (info_.line == CallerLine::kSocket) {
      fd = info_.handle;
      socket = true;
    } else {
      // Even for a local or serial caller, standard input may itself be a socket; it then gets the
      // telnet protocol and is used for output as well.
      socket = is_socket(0);
    }
    SessionSettings settings;
    settings.idle_seconds = options_.idle_seconds;
    settings.one_key = !options_.line_mode;
    settings.time_limit_seconds = info_.seconds_left;
    settings.minute_ms = options_.minute_ms;
    settings.own_connection = false;
    uint16_t node = static_cast<uint16_t>(info_.node - 1);
    // The BBS has negotiated telnet already; a pipe or terminal is plain.
    auto transport = std::make_unique<StreamTransport>(
        loop_, socket ? StreamTransport::Protocol::kTelnetAnswering : StreamTransport::Protocol::kPlain);
    transport->stream().keep_connection();
    int status = transport->stream().open_fd(fd);
    // A pipe or terminal reads from descriptor 0 but must write to 1.
    if (!socket) transport->stream().set_output_fd(1);
    session_ = std::make_unique<NodeSession>(loop_, *this, node, settings,
                                             std::make_unique<CallerConnection>(std::move(transport)));
    // The signal handles are started before the status check because session_finished closes all
    // three, and uv_close needs initialised handles.
    for (auto& [handle, number] : {std::pair{&signals_[0], SIGINT}, std::pair{&signals_[1], SIGTERM},
                                   std::pair{&signals_[2], SIGHUP}}) {
      uv_signal_init(loop_, handle);
      handle->data = this;
      uv_signal_start(handle, on_signal, number);
    }
    if (status != 0) {
      log(std::string("door: cannot use the caller's connection (descriptor ") + std::to_string(fd) +
          "): " + uv_strerror(status));
      // A connection that failed to open still ends through the session's own shutdown. No door
      // has ended by then, so exit_code_ keeps its initial 1.
      session_->shut_down("");
    } else {
      // With a sysop level of 100 set, a caller at 100 is a sysop and one at 99 is not; with none
      // set, nobody is.
      bool sysop = options_.sysop_level.has_value() && info_.security_level >= *options_.sysop_level;
      uint16_t width = socket ? 80 : terminal_columns(1);
      log(std::string("door: ") + format_name(info_.format) + ": " + info_.name + " on node " +
          std::to_string(info_.node) + ", security level " + std::to_string(info_.security_level) +
          (info_.screen_lines ? ", " + std::to_string(*info_.screen_lines) + " screen lines" : ""));
      session_->begin_door(NodeSettings{info_.name, info_.ansi, width, sysop}, options_.charset, false);
    }
    uv_run(loop_, UV_RUN_DEFAULT);
    return exit_code_;
  }

  // DoorHostListener
  void text(uint16_t, std::string_view bytes) override {
    // The door callbacks test session_ because session_finished resets it before the doors are
    // closed.
    if (session_) session_->door_text(bytes);
  }
  void door_ended(uint16_t, int, int exit_code) override {
    // Stored before the session is told, so the code is kept whatever the session does in
    // response.
    exit_code_ = exit_code;
    if (session_) session_->door_ended(exit_code);
  }
  void input_taken(uint16_t) override {
    if (session_) session_->input_taken();
  }
  void status(uint16_t node, std::string_view text) override {
    log("node " + std::to_string(node + 1) + " status: " + std::string(text));
  }
  void log(std::string_view line) override { log_info(line); }
  void door_waiting(uint16_t) override {
    if (session_) session_->door_waiting();
  }
  void secret_line(uint16_t) override {
    if (session_) session_->secret_line();
  }
  void answer_length(uint16_t, uint16_t length) override {
    if (session_) session_->answer_length(length);
  }

  // SessionHost
  DoorHost& doors() override { return doors_; }
  const std::vector<std::string>& door_command() const override { return options_.door_command; }
  void session_finished(uint16_t) override {
    session_.reset();
    for (uv_signal_t& each : signals_) uv_close(reinterpret_cast<uv_handle_t*>(&each), nullptr);
    doors_.close();
  }

 private:
  // libuv calls this from the loop, not in signal context, so it can use the session directly. A
  // signal after the session has gone does nothing.
  static void on_signal(uv_signal_t* handle, int) {
    Door32Host& self = *static_cast<Door32Host*>(handle->data);
    if (self.session_) self.session_->shut_down("");
  }

  uv_loop_t* loop_;
  // Held by reference: the options must outlive this object, as they do in run_door32.
  const Door32Options& options_;
  DropFileInfo info_;
  DoorHost doors_;
  std::unique_ptr<NodeSession> session_;
  uv_signal_t signals_[3]{};
  int exit_code_ = 1;  // until the door ends
};

}  // namespace

// A drop file that cannot be served: said on standard error (where the BBS
// shows a door's errors) and in the log. Returns the exit status 1.
static int refuse(const std::string& why) {
  std::cerr << "vindel-host door: " << why << "\n";
  log_error(why);
  return 1;
}

int run_door32(const Door32Options& options) {
  DropFileInfo info;
  try {
    info = read_drop_file(options.drop_file);
  } catch (const DropFileError& error) {
    return refuse(error.what());
  }
  // Checked before any loop or session is made, so a handle that the BBS closed gives a message
  // naming the drop file's line.
  if (info.line == CallerLine::kSocket && !is_socket(info.handle)) {
    return refuse(options.drop_file + ": line 2: handle " + std::to_string(info.handle) +
                  " is not an open socket (the BBS must leave the caller's connection open for the door)");
  }
  // A node given in the options wins over the file's, and must be set before Door32Host sizes its
  // node count from it.
  if (options.node) {
    info.node = *options.node;
    info.node_given = true;
  }
  if (options.door_command.empty()) {
    std::cerr << "vindel-host door: no door command\n";
    return 1;
  }
  // A write to a caller who has hung up then fails with EPIPE instead of killing the process.
  signal(SIGPIPE, SIG_IGN);
  uv_loop_t loop;
  uv_loop_init(&loop);
  int status;
  {
    Door32Host host(&loop, options, info);
    status = host.run();
  }
  // The inner scope has destroyed the host by now. This second run completes any close still
  // pending, since uv_loop_close refuses a loop that has handles left.
  uv_run(&loop, UV_RUN_DEFAULT);
  uv_loop_close(&loop);
  uv_tty_reset_mode();  // the terminal's own mode, whatever happened
  return status;
}

}  // namespace host
