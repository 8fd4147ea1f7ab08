#include "host/serve/server.h"

#include <signal.h>

#include <algorithm>

#include "host/control/node_rows.h"
#include "host/log/log.h"
#include "host/doors/loop_runner.h"
#include "host/terminal/cp437_input.h"
#include "host/telnet/stream_transport.h"
#include "host/ssh/ssh_server.h"
#include "host/web/web_server.h"

namespace host {
namespace {

// How a caller came in, from the peer name its transport gave: SSH and web
// callers' names begin with their way in, a telnet caller's is the address.
std::string way_in(const std::string& peer_name) {
  for (const char* way : {"ssh", "web"}) {
    if (peer_name.starts_with(std::string(way) + " ")) return way;
  }
  return "telnet";
}

constexpr const char* kAllBusyText = "\r\nAll nodes are busy. Please call again later.\r\n";
constexpr const char* kPoolFullText = "\r\nToo many callers are logging in. Please call again in a minute.\r\n";
constexpr const char* kAddressFullText = "\r\nToo many calls from your address at once. Please call again later.\r\n";

void log_line(std::string_view line, LogLevel level = LogLevel::kInfo) { write_log(level, line); }

// A connection that is told one thing and closed: it goes by itself once
// closed, at the latest 5 seconds on (for a peer that reads nothing).
class Farewell : private ConnectionUser {
 public:
  static void say(uv_loop_t* loop, std::unique_ptr<CallerConnection> connection, std::string_view text) {
    auto* farewell = new Farewell(loop, std::move(connection));
    farewell->connection_->write(text);
    farewell->connection_->close();
  }

 private:
  Farewell(uv_loop_t* loop, std::unique_ptr<CallerConnection> connection) : connection_(std::move(connection)) {
    ConnectionUser& user = *this;
    connection_->set_user(user);
    uv_timer_init(loop, &timer_);
    timer_.data = this;
    uv_timer_start(&timer_, [](uv_timer_t* timer) { static_cast<Farewell*>(timer->data)->connection_->force_close(); },
                   LoginSession::kHangUpGraceMs, 0);
  }
  void caller_line(std::string line) override { wipe(line); }
  void caller_gone(std::string_view) override {}
  void connection_closed() override {
    uv_close(reinterpret_cast<uv_handle_t*>(&timer_),
             [](uv_handle_t* handle) { delete static_cast<Farewell*>(handle->data); });
  }

  std::unique_ptr<CallerConnection> connection_;
  uv_timer_t timer_{};
};

// The sysop's text in the callers' code page 437, on one line.
std::string caller_text(const std::string& utf8) {
  std::string text = Utf8ToCp437().convert(utf8);
  std::erase_if(text, [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; });
  return text;
}

std::string minutes_text(int minutes) { return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes"); }

}  // namespace

Server::Server(uv_loop_t* loop, const ServeOptions& options, AccountStore& accounts)
    : loop_(loop),
      options_(options),
      accounts_(accounts),
      doors_(loop, CoreOptions{.node_count = options.node_count}, *this),
      checker_(loop, accounts, options.login_limits, [](std::string_view line) { log_warning(line); }),
      control_(loop, *this) {
  if (!options.doors_dir.empty()) doors_.set_doors_directory(options.doors_dir);
}

Server::~Server() = default;

int Server::run() {
  if (!open_control() || !listen() || !listen_remote()) {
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
  run_loop(loop_);
  return 0;
}

// --- The doors' events -------------------------------------------------

void Server::text(uint16_t node, std::string_view bytes) {
  if (sessions_[node]) sessions_[node]->door_text(bytes);
}
void Server::door_ended(uint16_t node, int, int exit_code) {
  if (sessions_[node]) sessions_[node]->door_ended(exit_code);
}
void Server::input_taken(uint16_t node) {
  if (sessions_[node]) sessions_[node]->input_taken();
}
void Server::status(uint16_t node, std::string_view text) {
  log("node " + std::to_string(node + 1) + " status: " + std::string(text));
}
void Server::log(std::string_view line) { log_line(line); }
void Server::secret_line(uint16_t node) {
  if (sessions_[node]) sessions_[node]->secret_line();
}
void Server::answer_length(uint16_t node, uint16_t length) {
  if (sessions_[node]) sessions_[node]->answer_length(length);
}
void Server::door_waiting(uint16_t node) {
  if (sessions_[node]) sessions_[node]->door_waiting();
}

void Server::session_finished(uint16_t node) {
  sessions_[node].reset();
  log("node " + std::to_string(node + 1) + " is free");
  if (stopping_ && idle()) close_all();
}

// --- Callers in ----------------------------------------------------------

bool Server::listen() {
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
  if (status == 0) status = uv_listen(reinterpret_cast<uv_stream_t*>(&listener_), 128, on_connection);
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

void Server::on_connection(uv_stream_t* listener, int status) {
  Server& self = *static_cast<Server*>(listener->data);
  if (status < 0) {
    self.log(std::string("accepting a call: ") + uv_strerror(status));
    return;
  }
  auto transport = std::make_unique<StreamTransport>(self.loop_, StreamTransport::Protocol::kTelnet);
  if (int accepted = transport->stream().accept_from(listener); accepted != 0) {
    self.log(std::string("accepting a call: ") + uv_strerror(accepted));
    self.refuse(std::make_unique<CallerConnection>(std::move(transport)), "");
    return;
  }
  self.admit(std::move(transport));
}

void Server::admit(std::unique_ptr<CallerTransport> transport) { admit(std::move(transport), Admission{}); }

void Server::admit(std::unique_ptr<CallerTransport> transport, const Admission& admission) {
  auto connection = std::make_unique<CallerConnection>(std::move(transport));
  const std::string who = connection->peer_name().empty() ? "here" : connection->peer_name();
  if (stopping_) {
    refuse(std::move(connection), "");
    return;
  }
  if (shutdown_minutes_ > 0) {
    // The caller's charset is not known yet: ASCII only.
    std::string text = countdown_text();
    std::replace_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 128; }, '?');
    log("refused a call from " + who + ": the host goes down soon");
    refuse(std::move(connection), "\r\n" + text + "\r\nPlease call again later.\r\n");
    return;
  }
  const std::string key = address_key(connection->address());
  if (options_.per_address > 0) {
    auto same = std::count_if(logins_.begin(), logins_.end(),
                              [&](const auto& login) { return address_key(login->address()) == key; });
    if (same >= options_.per_address) {
      log("refused a call from " + who + ": " + std::to_string(same) + " calls from that address are logging in");
      refuse(std::move(connection), kAddressFullText);
      return;
    }
  }
  if (logins_.size() >= static_cast<size_t>(options_.login_pool)) {
    // The login that has been silent longest makes room, if it has been
    // silent long enough: idle sockets never keep a real caller out.
    auto silent = std::min_element(logins_.begin(), logins_.end(), [](const auto& a, const auto& b) {
      return a->last_key_ms() < b->last_key_ms();
    });
    if (silent != logins_.end() && uv_now(loop_) - (*silent)->last_key_ms() >= kSilentLoginMs) {
      log("call from " + (*silent)->peer_name() + ": ended to make room in the full login pool");
      (*silent)->shut_down("Too many callers are logging in, and you typed nothing. Goodbye.");
    } else {
      log("refused a call from " + who + ": the login pool is full");
      refuse(std::move(connection), kPoolFullText);
      return;
    }
  }
  log("a call from " + who);
  LoginSettings settings;
  settings.registration_open = options_.registration_open;
  settings.deadline_seconds = options_.login_seconds;
  LoginPool& pool = *this;
  logins_.push_back(std::make_unique<LoginSession>(loop_, pool, settings, std::move(connection)));
  if (admission.fixed_terminal) logins_.back()->fix_terminal(true, true);
  if (admission.account) {
    logins_.back()->begin_logged_in(*admission.account);
  } else {
    logins_.back()->begin();
  }
}

void Server::refuse(std::unique_ptr<CallerConnection> connection, std::string_view text) {
  Farewell::say(loop_, std::move(connection), text);
}

std::optional<uint16_t> Server::node_of(const Account& account) {
  const std::string folded = fold_account_name(account.name);
  for (const auto& session : sessions_) {
    if (session && fold_account_name(session->caller_name()) == folded) return session->node();
  }
  return std::nullopt;
}

void Server::logged_in(LoginSession& login, std::unique_ptr<CallerConnection> connection,
                       const LoginResult& result) {
  const std::string& name = result.account.name;
  if (std::optional<uint16_t> on = node_of(result.account)) {
    log("call from " + login.peer_name() + ": " + name + " is already on node " + std::to_string(*on + 1) +
        ": a second login refused");
    refuse(std::move(connection), "You are already on node " + std::to_string(*on + 1) + ".\r\n");
    return;
  }
  int node = -1;
  for (int n = 0; n < options_.node_count && node < 0; ++n) {
    if (!sessions_[n]) node = n;
  }
  if (node < 0 || stopping_) {
    log("call from " + login.peer_name() + ": " + name + " logged in, but every node is busy");
    refuse(std::move(connection), stopping_ ? "\r\nThe host is going down. Goodbye.\r\n" : kAllBusyText);
    return;
  }
  uint16_t columns = connection->columns();
  connection->write("You are on node " + std::to_string(node + 1) + ".\r\n");
  SessionSettings settings;
  settings.idle_seconds = options_.idle_seconds;
  settings.one_key = !options_.line_mode;
  if (options_.time_limit_minutes > 0) settings.time_limit_seconds = options_.time_limit_minutes * 60;
  settings.minute_ms = options_.minute_ms;
  sessions_[node] = std::make_unique<NodeSession>(loop_, *this, static_cast<uint16_t>(node), settings,
                                                  std::move(connection));
  log("node " + std::to_string(node + 1) + ": " + name + " from " + login.peer_name());
  sessions_[node]->begin_door(NodeSettings{name, result.ansi, columns, result.account.sysop},
                               result.utf8 ? Charset::kUtf8 : Charset::kCp437, true);
  // A caller who was logging in when the countdown began hears of it now.
  if (shutdown_minutes_ > 0) sessions_[node]->host_line(countdown_text());
}

void Server::login_finished(LoginSession& login) {
  logins_.remove_if([&](const auto& each) { return each.get() == &login; });
  if (stopping_ && idle()) close_all();
}

// --- The control socket ------------------------------------------------

bool Server::open_control() {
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

std::vector<control::NodeRow> Server::list_nodes() {
  std::vector<control::NodeRow> rows;
  for (int node = 0; node < options_.node_count; ++node) {
    const NodeSession* session = sessions_[node].get();
    control::SessionFacts facts;
    if (session != nullptr) {
      facts = {.in_door = session->in_door(),
               .since = session->call_since(),
               .idle_seconds = session->idle_seconds(),
               .utf8 = session->utf8(),
               .terminal_type = session->terminal_name(),
               .via = way_in(session->peer_name())};
    }
    rows.push_back(
        control::read_node_row(doors_.core(), static_cast<uint16_t>(node), session != nullptr ? &facts : nullptr));
  }
  return rows;
}

NodeSession* Server::session_for(int node, std::string& error) {
  if (node < 1 || node > options_.node_count) {
    error = "there is no node " + std::to_string(node) + " (this host has " + std::to_string(options_.node_count) +
            ")";
    return nullptr;
  }
  if (!sessions_[node - 1]) error = "node " + std::to_string(node) + " is free";
  return sessions_[node - 1].get();
}

control::Reply Server::page(int node, const std::string& text) {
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

control::Reply Server::kick(int node, const std::string& reason) {
  std::string error;
  NodeSession* session = session_for(node, error);
  if (session == nullptr) return {false, error};
  const std::string why = caller_text(reason);
  log("control: ending the call on node " + std::to_string(node) + (why.empty() ? "" : ": " + why));
  session->shut_down(why.empty() ? "The sysop has ended your call." : "The sysop has ended your call: " + why);
  return {true, "ending the call on node " + std::to_string(node)};
}

control::Reply Server::shutdown(int minutes, const std::string& message) {
  if (stopping_) return {false, "the host is stopping already"};
  shutdown_message_ = caller_text(message);
  if (minutes == 0) {
    stop("shutdown by the sysop" + (shutdown_message_.empty() ? "" : " (" + shutdown_message_ + ")"));
    return {true, "the host is going down now"};
  }
  shutdown_minutes_ = minutes;
  log("control: going down in " + minutes_text(minutes) + (shutdown_message_.empty() ? "" : ": " + shutdown_message_));
  warn_callers();
  const auto minute = static_cast<uint64_t>(options_.minute_ms);
  uv_timer_start(&countdown_timer_, on_countdown, minute, minute);
  return {true, "the host goes down in " + minutes_text(minutes)};
}

std::string Server::countdown_text() const {
  return "The board goes down in " + minutes_text(shutdown_minutes_) +
         (shutdown_message_.empty() ? "." : ": " + shutdown_message_);
}

void Server::warn_callers() {
  for (auto& session : sessions_) {
    if (session) session->host_line(countdown_text());
  }
}

void Server::on_countdown(uv_timer_t* timer) {
  Server& self = *static_cast<Server*>(timer->data);
  if (--self.shutdown_minutes_ > 0) {
    self.warn_callers();
    return;
  }
  self.stop("shutdown by the sysop" + (self.shutdown_message_.empty() ? "" : " (" + self.shutdown_message_ + ")"));
}

// --- The end -------------------------------------------------------------

void Server::on_signal(uv_signal_t* handle, int number) {
  Server& self = *static_cast<Server*>(handle->data);
  self.stop(number == SIGINT ? "SIGINT" : "SIGTERM");
}

void Server::stop(const std::string& why) {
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
  // Browser callers are told too; their WebSockets close with their calls.
  if (ssh_) ssh_->stop();
  checker_.cancel_all();
  for (auto& login : logins_) login->shut_down("The host is going down. Goodbye.");
  for (auto& session : sessions_) {
    if (session) session->shut_down("The host is going down. Goodbye.");
  }
  if (idle()) {
    close_all();
    return;
  }
  uv_timer_start(&grace_timer_, on_grace_over, kShutdownGraceMs, 0);
}

void Server::on_grace_over(uv_timer_t* timer) {
  Server& self = *static_cast<Server*>(timer->data);
  log_warning("doors still running after the stop message: killing them");
  self.doors_.kill_all();
}

bool Server::idle() const {
  if (!logins_.empty()) return false;
  return std::none_of(sessions_.begin(), sessions_.end(), [](const auto& session) { return session != nullptr; });
}

void Server::close_all() {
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
  stop_remote();
  doors_.close();
}

bool Server::listen_remote() {
  if (options_.ssh_port >= 0) {
    ssh_ = std::make_unique<SshServer>(loop_, *this);
    std::string problem = ssh_->start(SshOptions{.address = options_.address,
                                                  .port = options_.ssh_port,
                                                  .host_key = options_.ssh_host_key,
                                                  .registration_open = options_.registration_open,
                                                  .login_seconds = options_.login_seconds});
    if (!problem.empty()) {
      log_error(problem);
      return false;
    }
    log("ssh: listening on " + options_.address + " port " + std::to_string(ssh_->port()));
  }
  if (options_.web_port >= 0) {
    web_ = std::make_unique<WebServer>(loop_, *this);
    std::string problem = web_->start(WebOptions{.address = options_.web_address,
                                                  .port = options_.web_port,
                                                  .cert = options_.web_cert,
                                                  .key = options_.web_key,
                                                  .root = options_.web_root});
    if (!problem.empty()) {
      log_error(problem);
      return false;
    }
    log(std::string("web: listening on ") + options_.web_address + " port " + std::to_string(web_->port()) +
        (options_.web_cert.empty() ? " (http)" : " (https)"));
  }
  return true;
}

void Server::stop_remote() {
  if (ssh_) ssh_->stop();
  if (web_) web_->stop();
}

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
