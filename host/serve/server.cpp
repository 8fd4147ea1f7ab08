#include "host/serve/server.h"

#include <signal.h>
#include <uv.h>

#include <array>
#include <iostream>
#include <memory>

#include "host/accounts/account_store.h"
#include "host/door_host.h"
#include "host/log/log.h"
#include "host/serve/node_session.h"

namespace host {
namespace {

constexpr int kShutdownGraceMs = 5000;
constexpr const char* kAllBusyText = "\r\nAll nodes are busy. Please call again later.\r\n";

void log_line(std::string_view line, LogLevel level = LogLevel::kInfo) { write_log(level, line); }

// A connection that found every node busy: one line, then closed.
class Refusal : private CallerStreamListener {
 public:
  static void refuse(uv_loop_t* loop, uv_stream_t* server) {
    auto* refusal = new Refusal(loop);
    if (refusal->stream_.accept_from(server) != 0) {
      refusal->stream_.close();
      return;
    }
    log_line("refused a call from " + refusal->stream_.peer_name() + ": every node is busy");
    refusal->stream_.write(kAllBusyText);
    refusal->stream_.close();
  }

 private:
  explicit Refusal(uv_loop_t* loop) : stream_(loop, *this) {}
  void stream_data(std::string_view) override {}
  void stream_ended(std::string_view) override {}
  void stream_closed() override { delete this; }

  CallerStream stream_;
};

class Server : public DoorHostListener, public SessionHost {
 public:
  Server(uv_loop_t* loop, const ServeOptions& options, AccountStore& accounts)
      : loop_(loop),
        options_(options),
        accounts_(accounts),
        doors_(loop, CoreOptions{.node_count = options.node_count}, *this) {}

  int run() {
    if (!listen()) {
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
    Server& self = *static_cast<Server*>(handle->data);
    if (self.stopping_) return;
    self.stopping_ = true;
    self.log(std::string(number == SIGINT ? "SIGINT" : "SIGTERM") + ": stopping every node");
    if (self.listener_open_) {
      self.listener_open_ = false;
      uv_close(reinterpret_cast<uv_handle_t*>(&self.listener_), nullptr);
    }
    for (auto& session : self.sessions_) {
      if (session) session->shut_down("The host is going down. Goodbye.");
    }
    if (self.idle()) {
      self.close_all();
      return;
    }
    uv_timer_start(&self.grace_timer_, on_grace_over, kShutdownGraceMs, 0);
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
    }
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
