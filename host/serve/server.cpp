#include "host/serve/server.h"

#include <signal.h>
#include <uv.h>

#include <algorithm>
#include <array>
#include <iostream>
#include <memory>

#include "host/accounts/account_store.h"
#include "host/control/control_server.h"
#include "host/control/node_rows.h"
#include "host/door_host.h"
#include "host/log/log.h"
#include "host/serve/cp437_input.h"
#include "host/serve/node_session.h"

namespace host {
namespace {

constexpr int kShutdownGraceMs = 5000;
constexpr const char* kAllBusyText = "\r\nAll nodes are busy. Please call again later.\r\n";

void log_line(std::string_view line, LogLevel level = LogLevel::kInfo) { write_log(level, line); }

// A connection that found every node busy (or the host about to go down):
// one line, then closed.
class Refusal : private CallerStreamListener {
 public:
  static void refuse(uv_loop_t* loop, uv_stream_t* server, const std::string& text = kAllBusyText,
                     std::string_view why = "every node is busy") {
    auto* refusal = new Refusal(loop);
    if (refusal->stream_.accept_from(server) != 0) {
      refusal->stream_.close();
      return;
    }
    log_line("refused a call from " + refusal->stream_.peer_name() + ": " + std::string(why));
    refusal->stream_.write(text);
    refusal->stream_.close();
  }

 private:
  explicit Refusal(uv_loop_t* loop) : stream_(loop, *this) {}
  void stream_data(std::string_view) override {}
  void stream_ended(std::string_view) override {}
  void stream_closed() override { delete this; }

  CallerStream stream_;
};

// The sysop's text in the callers' code page 437, on one line.
std::string caller_text(const std::string& utf8) {
  std::string text = Utf8ToCp437().convert(utf8);
  std::erase_if(text, [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; });
  return text;
}

std::string minutes_text(int minutes) { return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes"); }

class Server : public DoorHostListener, public SessionHost, private control::ControlActions {
 public:
  Server(uv_loop_t* loop, const ServeOptions& options, AccountStore& accounts)
      : loop_(loop),
        options_(options),
        accounts_(accounts),
        doors_(loop, CoreOptions{.node_count = options.node_count}, *this),
        control_(loop, *this) {}

  int run() {
    if (!open_control() || !listen()) {
      close_all();
      uv_run(loop_, UV_RUN_DEFAULT);
      return 1;
    }
    for (auto& [handle, number] : {std::pair{&interrupt_signal_, SIGINT}, std::pair{&terminate_signal_, SIGTERM}}) {
      uv_signal_init(loop_, handle);
      handle->data = this;
      uv_signal_start(handle, on_signal, number);
    }
    uv_timer_init(loop_, &grace_timer_);
    grace_timer_.data = this;
    uv_timer_init(loop_, &countdown_timer_);
    countdown_timer_.data = this;
    signals_open_ = true;
    uv_run(loop_, UV_RUN_DEFAULT);
    return 0;
  }

  // DoorHostListener
  void text(uint16_t node, std::string_view bytes) override {
    if (sessions_[node]) sessions_[node]->door_text(bytes);
  }
  void door_ended(uint16_t node, int, int exit_code) override {
    if (sessions_[node]) sessions_[node]->door_ended(exit_code);
  }
  void input_taken(uint16_t node) override {
    if (sessions_[node]) sessions_[node]->input_taken();
  }
  void status(uint16_t node, std::string_view text) override {
    log("node " + std::to_string(node + 1) + " status: " + std::string(text));
  }
  void log(std::string_view line) override { log_line(line); }
  void secret_line(uint16_t node) override {
    if (sessions_[node]) sessions_[node]->secret_line();
  }

  // SessionHost
  DoorHost& doors() override { return doors_; }
  AccountStore* accounts() override { return &accounts_; }
  const std::vector<std::string>& door_command() const override { return options_.door_command; }
  void session_finished(uint16_t node) override {
    sessions_[node].reset();
    log("node " + std::to_string(node + 1) + " is free");
    if (stopping_ && idle()) close_all();
  }

 private:
  bool listen() {
    sockaddr_storage address{};
    int status = uv_ip4_addr(options_.address.c_str(), options_.port, reinterpret_cast<sockaddr_in*>(&address));
    if (status != 0) {
      status = uv_ip6_addr(options_.address.c_str(), options_.port, reinterpret_cast<sockaddr_in6*>(&address));
    }
    if (status != 0) {
      log_error("\"" + options_.address + "\" is no IPv4 or IPv6 address");
      return false;
    }
    uv_tcp_init(loop_, &listener_);
    listener_.data = this;
    listener_open_ = true;
    status = uv_tcp_bind(&listener_, reinterpret_cast<sockaddr*>(&address), 0);
    if (status == 0) status = uv_listen(reinterpret_cast<uv_stream_t*>(&listener_), 16, on_connection);
    if (status != 0) {
      log_error("cannot listen on " + options_.address + " port " + std::to_string(options_.port) + ": " +
          uv_strerror(status));
      return false;
    }
    sockaddr_storage bound{};
    int length = sizeof bound;
    uv_tcp_getsockname(&listener_, reinterpret_cast<sockaddr*>(&bound), &length);
    int port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                            : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    log("listening on " + options_.address + " port " + std::to_string(port) + " with " +
        std::to_string(options_.node_count) + " nodes");
    return true;
  }

  static void on_connection(uv_stream_t* listener, int status) {
    Server& self = *static_cast<Server*>(listener->data);
    if (status < 0) {
      self.log(std::string("accepting a call: ") + uv_strerror(status));
      return;
    }
    int node = -1;
    for (int n = 0; n < self.options_.node_count && node < 0; ++n) {
      if (!self.sessions_[n]) node = n;
    }
    if (self.shutdown_minutes_ > 0) {
      // The caller's charset is not known yet: ASCII only.
      std::string text = self.countdown_text();
      std::replace_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 128; }, '?');
      Refusal::refuse(self.loop_, listener, "\r\n" + text + "\r\nPlease call again later.\r\n",
                      "the host goes down soon");
      return;
    }
    if (node < 0 || self.stopping_) {
      Refusal::refuse(self.loop_, listener);
      return;
    }
    SessionSettings settings;
    settings.idle_seconds = self.options_.idle_seconds;
    settings.registration_open = self.options_.registration_open;
    auto session = std::make_unique<NodeSession>(self.loop_, self, static_cast<uint16_t>(node), settings);
    NodeSession& added = *session;
    self.sessions_[node] = std::move(session);
    if (added.stream().accept_from(listener) != 0) {
      added.shut_down("");
      return;
    }
    self.log("node " + std::to_string(node + 1) + ": a call from " + added.stream().peer_name());
    added.begin_login();
  }

  static void on_signal(uv_signal_t* handle, int number) {
    static_cast<Server*>(handle->data)->stop(number == SIGINT ? "SIGINT" : "SIGTERM");
  }

  void stop(const std::string& why) {
    if (stopping_) return;
    stopping_ = true;
    shutdown_minutes_ = 0;
    uv_timer_stop(&countdown_timer_);
    log(why + ": stopping every node");
    if (listener_open_) {
      listener_open_ = false;
      uv_close(reinterpret_cast<uv_handle_t*>(&listener_), nullptr);
    }
    control_.close();
    for (auto& session : sessions_) {
      if (session) session->shut_down("The host is going down. Goodbye.");
    }
    if (idle()) {
      close_all();
      return;
    }
    uv_timer_start(&grace_timer_, on_grace_over, kShutdownGraceMs, 0);
  }

  // --- The control socket ------------------------------------------------

  bool open_control() {
    const bool given = !options_.control_path.empty();
    const std::string path = given ? options_.control_path : control::default_control_path();
    std::string error;
    if (control_.start(path, error)) {
      log("control socket at " + path);
      return true;
    }
    if (given) {
      log_line(error, LogLevel::kError);
      return false;
    }
    log_line(error + "; serving without a control socket (--control PATH names another)", LogLevel::kWarning);
    return true;
  }

  void control_log(std::string_view line) override { log(line); }

  std::vector<control::NodeRow> list_nodes() override {
    std::vector<control::NodeRow> rows;
    for (int node = 0; node < options_.node_count; ++node) {
      const NodeSession* session = sessions_[node].get();
      control::SessionFacts facts;
      if (session != nullptr) {
        facts = {.in_door = session->in_door(),
                 .since = session->call_since(),
                 .idle_seconds = session->idle_seconds(),
                 .utf8 = session->utf8(),
                 .terminal_type = session->terminal_name()};
      }
      rows.push_back(control::read_node_row(doors_.core(), static_cast<uint16_t>(node),
                                            session != nullptr ? &facts : nullptr));
    }
    return rows;
  }

  // The session on the sysop's node number, or the reason there is none.
  NodeSession* session_for(int node, std::string& error) {
    if (node < 1 || node > options_.node_count) {
      error = "there is no node " + std::to_string(node) + " (this host has " +
              std::to_string(options_.node_count) + ")";
      return nullptr;
    }
    if (!sessions_[node - 1]) error = "node " + std::to_string(node) + " is free";
    return sessions_[node - 1].get();
  }

  control::Reply page(int node, const std::string& text) override {
    const std::string line = "Message from the sysop: " + caller_text(text);
    if (node == 0) {
      int paged = 0;
      for (auto& session : sessions_) {
        if (!session) continue;
        session->host_line(line);
        ++paged;
      }
      if (paged == 0) return {false, "nobody is on"};
      log("control: paged every caller (" + std::to_string(paged) + ")");
      return {true, "paged " + std::to_string(paged) + (paged == 1 ? " caller" : " callers")};
    }
    std::string error;
    NodeSession* session = session_for(node, error);
    if (session == nullptr) return {false, error};
    session->host_line(line);
    log("control: paged node " + std::to_string(node));
    return {true, "paged node " + std::to_string(node)};
  }

  control::Reply kick(int node, const std::string& reason) override {
    std::string error;
    NodeSession* session = session_for(node, error);
    if (session == nullptr) return {false, error};
    const std::string why = caller_text(reason);
    log("control: ending the call on node " + std::to_string(node) + (why.empty() ? "" : ": " + why));
    session->shut_down(why.empty() ? "The sysop has ended your call." : "The sysop has ended your call: " + why);
    return {true, "ending the call on node " + std::to_string(node)};
  }

  control::Reply shutdown(int minutes, const std::string& message) override {
    if (stopping_) return {false, "the host is stopping already"};
    shutdown_message_ = caller_text(message);
    if (minutes == 0) {
      stop("shutdown by the sysop" + (shutdown_message_.empty() ? "" : " (" + shutdown_message_ + ")"));
      return {true, "the host is going down now"};
    }
    shutdown_minutes_ = minutes;
    log("control: going down in " + minutes_text(minutes) +
        (shutdown_message_.empty() ? "" : ": " + shutdown_message_));
    warn_callers();
    const auto minute = static_cast<uint64_t>(options_.minute_ms);
    uv_timer_start(&countdown_timer_, on_countdown, minute, minute);
    return {true, "the host goes down in " + minutes_text(minutes)};
  }

  std::string countdown_text() const {
    return "The board goes down in " + minutes_text(shutdown_minutes_) +
           (shutdown_message_.empty() ? "." : ": " + shutdown_message_);
  }

  void warn_callers() {
    for (auto& session : sessions_) {
      if (session) session->host_line(countdown_text());
    }
  }

  static void on_countdown(uv_timer_t* timer) {
    Server& self = *static_cast<Server*>(timer->data);
    if (--self.shutdown_minutes_ > 0) {
      self.warn_callers();
      return;
    }
    self.stop("shutdown by the sysop" + (self.shutdown_message_.empty() ? "" : " (" + self.shutdown_message_ + ")"));
  }

  static void on_grace_over(uv_timer_t* timer) {
    Server& self = *static_cast<Server*>(timer->data);
    log_warning("doors still running after the stop message: killing them");
    self.doors_.kill_all();
  }

  bool idle() const {
    for (const auto& session : sessions_) {
      if (session) return false;
    }
    return true;
  }

  void close_all() {
    if (listener_open_) {
      listener_open_ = false;
      uv_close(reinterpret_cast<uv_handle_t*>(&listener_), nullptr);
    }
    if (signals_open_) {
      signals_open_ = false;
      uv_close(reinterpret_cast<uv_handle_t*>(&interrupt_signal_), nullptr);
      uv_close(reinterpret_cast<uv_handle_t*>(&terminate_signal_), nullptr);
      uv_close(reinterpret_cast<uv_handle_t*>(&grace_timer_), nullptr);
      uv_close(reinterpret_cast<uv_handle_t*>(&countdown_timer_), nullptr);
    }
    control_.close();
    doors_.close();
  }

  uv_loop_t* loop_;
  const ServeOptions& options_;
  AccountStore& accounts_;
  DoorHost doors_;
  std::array<std::unique_ptr<NodeSession>, kMaxNodes> sessions_;
  uv_tcp_t listener_{};
  bool listener_open_ = false;
  uv_signal_t interrupt_signal_{};
  uv_signal_t terminate_signal_{};
  uv_timer_t grace_timer_{};
  bool signals_open_ = false;
  bool stopping_ = false;
  control::ControlServer control_;
  uv_timer_t countdown_timer_{};
  int shutdown_minutes_ = 0;  // > 0: a shutdown is counting down
  std::string shutdown_message_;
};

}  // namespace

int run_serve(const ServeOptions& options) {
  if (options.door_command.empty()) {
    log_line("serve: no door command", LogLevel::kError);
    return 1;
  }
  if (options.node_count < 1 || options.node_count > kMaxNodes) {
    log_line("serve: the node count must be 1 to " + std::to_string(kMaxNodes), LogLevel::kError);
    return 1;
  }
  // A caller who hangs up while text is on its way must not end the host.
  signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<AccountStore> accounts;
  try {
    accounts = std::make_unique<AccountStore>(options.user_database);
  } catch (const AccountError& error) {
    log_line(error.what(), LogLevel::kError);
    return 1;
  }
  uv_loop_t loop;
  uv_loop_init(&loop);
  int status;
  {
    Server server(&loop, options, *accounts);
    status = server.run();
  }
  uv_run(&loop, UV_RUN_DEFAULT);
  uv_loop_close(&loop);
  return status;
}

}  // namespace host
