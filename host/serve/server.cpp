/*
 * Runs the host for many callers on one libuv loop. run_serve() checks the options, settles the
 * sandbox and opens the user database, then builds a Server, whose run() opens the control socket,
 * the boards and the listeners in that order. A telnet call first needs a place, counted against
 * the descriptors and the login pool; then it is admitted to the login and after that seated on a
 * node. Stopping shuts ways in, tells the callers and waits until the host is idle, killing doors
 * after a grace time, before close_all() closes the remaining handles.
 */
#include "host/accounts/postgres_database.h"
#include "host/serve/board_link.h"
#include "host/serve/server.h"

#include <signal.h>

#include <algorithm>

#include "host/caller/farewell.h"
#include "host/doors/loop_runner.h"
#include "host/log/log.h"
#include "host/rlogin/rlogin_server.h"
#include "host/ssh/ssh_server.h"
#include "host/telnet/relayed_calls.h"
#include "host/telnet/stream_transport.h"
#include "host/web/web_server.h"

namespace host {
namespace {

void log_line(std::string_view line, LogLevel level = LogLevel::kInfo) { write_log(level, line); }

// The descriptors kept for the doors, the log and the user database.
constexpr int kReservedDescriptors = 64;
// Added for each node on top of the fixed part: 10 nodes keep 64 + 8 * 10 = 144 descriptors.
constexpr int kReservedPerNode = 8;
// Of what the reserve leaves, the browser terminal's port may have this
// share open, and this many from one address (a browser loads the page on
// up to six, then opens its WebSocket).
constexpr int kWebShareDivisor = 2;
constexpr int kMostWebConnections = 65536;
constexpr int kWebPerAddress = 16;
// How long a trusted proxy has for its PROXY header (the login time when
// that is shorter); HAProxy sends it at the connect.
constexpr int kProxyHeaderSeconds = 10;

// The networks of `options`, checked already (run_serve()).
TrustedProxies trusted_proxies_of(const ServeOptions& options) {
  TrustedProxies trusted;
  trusted.add(options.trusted_proxies);
  return trusted;
}

NodePoolSettings node_pool_settings(const ServeOptions& options, DoorSandbox sandbox) {
  NodePoolSettings settings;
  settings.sandbox = std::move(sandbox);
  settings.node_count = options.node_count;
  settings.door_command = options.door_command;
  settings.doors_dir = options.doors_dir;
  settings.session.idle_seconds = options.idle_seconds;
  settings.session.one_key = !options.line_mode;
  if (options.time_limit_minutes > 0) settings.session.time_limit_seconds = options.time_limit_minutes * 60;
  settings.session.minute_ms = options.minute_ms;
  settings.board_nodes = options.board_nodes;
  return settings;
}

LoginPoolSettings login_pool_settings(const ServeOptions& options, std::shared_ptr<const BoardFace> face) {
  return LoginPoolSettings{.total = options.login_pool,
                           .per_address = options.per_address,
                           .deadline_seconds = options.login_seconds,
                           .registration_open = options.registration_open,
                           .one_key = !options.line_mode,
                           .face = std::move(face)};
}

// The board's name and its screens, each file read once, now; throws
// ScreenError naming the file.
std::shared_ptr<const BoardFace> read_board_face(const ServeOptions& options) {
  auto face = std::make_shared<BoardFace>();
  if (!options.board_name.empty()) face->name = board_name_shown(options.board_name);
  if (face->name.empty()) face->name = kDefaultBoardName;
  if (!options.welcome_screen.empty()) face->welcome = read_screen_pair(options.welcome_screen);
  if (!options.goodbye_screen.empty()) face->goodbye = read_screen_pair(options.goodbye_screen);
  return face;
}

}  // namespace

// logins_ is handed checker_, sysop_ is handed nodes_ and control_ is handed sysop_. Members are
// built in the order the header declares them, not the order written here, so a change there must
// keep the used ones first. The wait for a proxy header is the shorter of two times: a login time
// of 60 s gives 10, one of 5 s gives 5.
Server::Server(uv_loop_t* loop, const ServeOptions& options, AccountStore& accounts, DoorSandbox sandbox,
               std::shared_ptr<const BoardFace> face)
    : loop_(loop),
      options_(options),
      trusted_proxies_(trusted_proxies_of(options)),
      descriptors_(loop, kReservedDescriptors + kReservedPerNode * options.node_count,
                   [](std::string_view line) { log_warning(line); }),
      nodes_(loop, node_pool_settings(options, std::move(sandbox)), *this),
      checker_(loop, accounts, options.login_limits, [](std::string_view line) { log_warning(line); }),
      logins_(loop, login_pool_settings(options, std::move(face)), accounts, checker_, *this),
      sysop_(loop, nodes_, options.minute_ms, *this),
      control_(loop, sysop_),
      relayed_(std::make_unique<RelayedCalls>(loop, *this, std::min(kProxyHeaderSeconds, options.login_seconds))) {}

Server::~Server() = default;

int Server::run() {
  // reserve() is called inside the log text, so dropping this line would drop the call as well.
  log("descriptors: " + std::to_string(descriptors_.reserve()) + " of " + std::to_string(descriptors_.limit()) +
      " kept in reserve for the doors, the log and the user database");
  // Only a warning: the host still serves. With 20 descriptors open and a login pool of 200, it
  // appears when fewer than 220 are usable.
  if (descriptors_.usable() < DescriptorReserve::count_open() + options_.login_pool) {
    log_warning("descriptors: too few are left for " + std::to_string(options_.login_pool) +
                " callers logging in; raise the hard limit (LimitNOFILE=)");
  }
  // Each step runs only if the one before succeeded, and the listeners come last, so no caller is
  // taken before the boards and the shared database are ready. On failure the loop still has to
  // run, since libuv completes a close only from there.
  if (!open_control() || !open_boards() || !join_board() || !listen() || !listen_remote()) {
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
  sysop_.open();
  // Stands for the two signal handles, the grace timer and sysop_ together. It stays false when
  // startup fails, and close_all() then leaves them alone, because they were never set up.
  signals_open_ = true;
  run_loop(loop_);
  return 0;
}

void Server::log(std::string_view line) { log_line(line); }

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
  // Set as soon as the handle is initialised, before the bind: a failure below then still gets it
  // closed in close_all().
  listener_open_ = true;
  status = uv_tcp_bind(&listener_, reinterpret_cast<sockaddr*>(&address), 0);
  // libuv may hold back an address already in use from uv_tcp_bind() and report it from
  // uv_listen(), so one check after both covers the two.
  if (status == 0) status = uv_listen(reinterpret_cast<uv_stream_t*>(&listener_), 128, on_connection);
  if (status != 0) {
    log_error("cannot listen on " + options_.address + " port " + std::to_string(options_.port) + ": " +
        uv_strerror(status));
    return false;
  }
  sockaddr_storage bound{};
  int length = sizeof bound;
  // Asks the socket for its port, since with port 0 the system picks one and the log should show
  // that.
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
  // The peer as the call began, kept so that the log names it also after
  // it hung up. A peer gone already (a proxy's health check that connects
  // and hangs up at once) has no address, and is let go unlogged.
  if (!transport->keep_peer()) {
    transport->stream().force_close();
    self.refuse(std::make_unique<CallerConnection>(std::move(transport)), "");
    return;
  }
  // A trusted proxy's call has a place for no address until its header
  // names the caller.
  const bool from_proxy = self.options_.proxy_protocol && self.trusted_proxies_.trusts(transport->peer_address());
  PreLoginTicket ticket = self.take_place(transport->peer_address(), transport->peer_name(),
                                          from_proxy ? PlaceKind::kRelayed : PlaceKind::kLogin);
  if (!ticket.holds_place() && (from_proxy || ticket.refusal() == DescriptorReserve::kBusyText)) {
    // At the reserve of descriptors: the refusal goes out in the one write
    // the socket takes now, and the descriptor is closed at once, so that a
    // flood's refused calls never pile up and take what the doors need. A
    // proxy is told nothing before its header.
    if (!from_proxy) transport->stream().write_now(ticket.refusal());
    transport->stream().force_close();
    self.refuse(std::make_unique<CallerConnection>(std::move(transport)), "");
    return;
  }
  if (!ticket.holds_place()) {
    self.refuse(std::make_unique<CallerConnection>(std::move(transport)), ticket.refusal());
    return;
  }
  if (from_proxy) {
    // The ticket goes along, so the place stays held while the header is awaited.
    self.relayed_->wait(std::move(transport), std::move(ticket));
    return;
  }
  // Reached only by a peer outside the trusted networks; a header from it must not be able to name
  // another address as the caller's.
  if (self.options_.proxy_protocol) transport->refuse_proxy_header();
  self.admit(std::move(transport), Admission{}, std::move(ticket));
}

// Two counts have to agree: the descriptor reserve first, then the login pool. If the pool
// refuses, the descriptor's share is given back here, or each refused call would use up some of it
// for good. If the reserve itself refuses, nothing is given back.
PreLoginTicket Server::take_place(const std::string& address, const std::string& who, PlaceKind kind) {
  if (!descriptors_.may_keep(who)) return PreLoginTicket::refused(DescriptorReserve::kBusyText);
  PreLoginTicket ticket = logins_.take_place(address, who, kind);
  if (!ticket.holds_place()) descriptors_.give_back();
  return ticket;
}

void Server::admit(std::unique_ptr<CallerTransport> transport) { admit(std::move(transport), Admission{}); }

void Server::admit(std::unique_ptr<CallerTransport> transport, const Admission& admission, PreLoginTicket ticket) {
  auto connection = std::make_unique<CallerConnection>(std::move(transport));
  // Checked before the countdown: a call that gets here after stop(), say one accepted just
  // before, is let go without a text. The ticket is a by-value parameter, so on both early returns
  // it is destroyed with this call.
  if (stopping_) {
    refuse(std::move(connection), "");
    return;
  }
  if (sysop_.counting_down()) {
    // The caller's charset is not known yet: ASCII only.
    std::string text = sysop_.countdown_text();
    // One '?' per byte, so the length does not change. The cast matters where char is signed:
    // there a byte such as 0x84 is negative and would pass for ASCII.
    std::replace_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 128; }, '?');
    log("refused a call from " + LoginPool::log_name(*connection) + ": the host goes down soon");
    refuse(std::move(connection), "\r\n" + text + "\r\nPlease call again later.\r\n");
    return;
  }
  logins_.admit(std::move(connection), admission, std::move(ticket));
}

void Server::refuse(std::unique_ptr<CallerConnection> connection, std::string_view text) {
  say_farewell(loop_, std::move(connection), text);
}

void Server::logged_in(std::unique_ptr<CallerConnection> connection, const LoginResult& result,
                       const std::string& peer_name) {
  NodeSession* session = nodes_.seat(std::move(connection), result, peer_name);
  // A caller who was logging in when the countdown began hears of it now.
  if (session != nullptr && sysop_.counting_down()) session->host_line(sysop_.countdown_text());
}

// --- The control socket ------------------------------------------------

bool Server::open_boards() {
  try {
    boards_ = std::make_unique<BoardStore>(options_.user_database, options_.boards_secret);
  } catch (const AccountError& error) {
    log_line(error.what(), LogLevel::kError);
    return false;
  }
  board_gate_ = std::make_unique<BoardGate>(*boards_, [](std::string_view line) { log_info(line); });
  // The checker is handed a plain pointer and the gate was handed *boards_: both objects stay
  // owned by the Server and must last as long as they are used.
  checker_.set_handover_judge(board_gate_.get());
  return true;
}

bool Server::join_board() {
  // With any other database board_ stays null, and node_of(), claim_node() and node_released()
  // take that to mean a host on its own.
  if (!is_postgres_uri(options_.user_database)) return true;
  const std::string name = options_.host_name.empty() ? machine_host_name() : options_.host_name;
  try {
    board_ = std::make_unique<BoardLink>(loop_, options_.user_database, name, options_.node_count,
                                         [this](const std::string& line) { return control_.answer(line); });
    board_->start();
  } catch (const AccountError& error) {
    log_line(error.what(), LogLevel::kError);
    board_.reset();
    return false;
  }
  return true;
}

std::optional<SeatedNode> Server::node_of(const Account& account) {
  // This host's nodes are asked first and give an empty host name. The board counts nodes from 1
  // and the host from 0, so the board's node 3 is returned as 2.
  if (std::optional<uint16_t> node = nodes_.node_of(account)) return SeatedNode{*node, ""};
  if (!board_) return std::nullopt;
  std::optional<PresentNode> other = board_->where(account.name);
  if (!other) return std::nullopt;
  return SeatedNode{static_cast<uint16_t>(other->node - 1), other->host};
}

// Without a board, or when the board names no other seat for the caller, the default claim is
// returned. Otherwise the refusal carries one text for the caller and one for the log. node + 1
// turns node 0 into the board's node 1.
NodeClaim Server::claim_node(uint16_t node, const std::string& caller) {
  if (!board_) return {};
  try {
    std::optional<PresentNode> other = board_->claim(node + 1, caller);
    if (!other) return {};
    const SeatedNode seated{static_cast<uint16_t>(other->node - 1), other->host};
    return {false, already_seated_text(seated),
            "is already on node " + std::to_string(other->node) + " of " + other->host + ": a second login refused"};
  } catch (const AccountError&) {
    // Without an answer nobody can tell whether the caller sits on another host, so the login is
    // refused rather than risk two seats.
    return {false, "\r\nThe board cannot seat you just now. Please call again later.\r\n",
            "logged in, but the board's database did not answer"};
  }
}

void Server::node_released(uint16_t node) {
  if (board_) board_->release(node + 1);
}

// A path given in the options must work, or the startup fails. If only the default path cannot be
// opened, a warning is logged and true returned, so the host serves without the socket.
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

// --- The end -------------------------------------------------------------

void Server::on_signal(uv_signal_t* handle, int number) {
  // libuv calls this from the loop and not inside the real signal handler, so stop() may allocate,
  // log and close handles.
  Server& self = *static_cast<Server*>(handle->data);
  self.stop(number == SIGINT ? "SIGINT" : "SIGTERM");
}

void Server::stop(const std::string& why) {
  if (stopping_) return;
  // Set first, so that admit() refuses late calls and maybe_close() may act once the host is idle.
  // A second signal returns above and does not restart the grace time.
  stopping_ = true;
  sysop_.cancel_countdown();
  log(why + ": stopping every node");
  if (listener_open_) {
    listener_open_ = false;
    uv_close(reinterpret_cast<uv_handle_t*>(&listener_), nullptr);
  }
  control_.close();
  // Browser callers are told too; their WebSockets close with their calls.
  relayed_->close_all();
  // web_ is not stopped until close_all(), because browser callers still need their WebSockets for
  // the goodbye.
  if (ssh_) ssh_->stop();
  if (rlogin_) rlogin_->stop();
  checker_.cancel_all();
  logins_.shut_down_all("The host is going down. Goodbye.");
  nodes_.shut_down_all("The host is going down. Goodbye.");
  // With nothing left running there is no later event to wait for, so the handles are closed at
  // once. Otherwise maybe_close() does it, and the grace timer only sees to doors that do not end.
  if (idle()) {
    close_all();
    return;
  }
  uv_timer_start(&grace_timer_, on_grace_over, kShutdownGraceMs, 0);
}

void Server::on_grace_over(uv_timer_t* timer) {
  Server& self = *static_cast<Server*>(timer->data);
  log_warning("doors still running after the stop message: killing them");
  self.nodes_.kill_doors();
}

void Server::maybe_close() {
  if (stopping_ && idle()) close_all();
}

// Reached from a failed startup, from stop() and from maybe_close(). libuv does not allow a second
// uv_close() on a handle, so each flag is cleared as its handles are closed. control_, ssh_ and
// rlogin_ have no flag here and are told to stop twice in a normal shutdown, which they must
// tolerate.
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
    sysop_.close();
  }
  control_.close();
  if (board_) board_->stop();
  stop_remote();
  nodes_.close();
}

// A negative port leaves a service off. The first one that cannot start returns false; those
// started before it are stopped by close_all() in run().
bool Server::listen_remote() {
  if (options_.rlogin_port >= 0) {
    rlogin_ = std::make_unique<RloginServer>(loop_, *this);
    std::string problem = rlogin_->start(RloginOptions{.address = options_.address, .port = options_.rlogin_port});
    if (!problem.empty()) {
      log_error(problem);
      return false;
    }
    log("rlogin: listening on " + options_.address + " port " + std::to_string(rlogin_->port()));
  }
  if (options_.ssh_port >= 0) {
    ssh_ = std::make_unique<SshServer>(loop_, *this);
    std::string problem = ssh_->start(SshOptions{.address = options_.address,
                                                  .port = options_.ssh_port,
                                                  .host_key = options_.ssh_host_key,
                                                  .registration_open = options_.registration_open,
                                                  .login_seconds = options_.login_seconds,
                                                  .proxy_protocol = options_.proxy_protocol,
                                                  .trusted_proxies = trusted_proxies_});
    if (!problem.empty()) {
      log_error(problem);
      return false;
    }
    log("ssh: listening on " + options_.address + " port " + std::to_string(ssh_->port()));
  }
  if (options_.web_port >= 0) {
    web_ = std::make_unique<WebServer>(loop_, *this);
    // Half of the usable descriptors, within bounds: 1000 give 500, 1 gives 0 and is raised to 1,
    // and from 131072 on the cap of 65536 holds.
    const int most_web = std::clamp(descriptors_.usable() / kWebShareDivisor, 1, kMostWebConnections);
    std::string problem = web_->start(WebOptions{.address = options_.web_address,
                                                  .port = options_.web_port,
                                                  .cert = options_.web_cert,
                                                  .key = options_.web_key,
                                                  .root = options_.web_root,
                                                  .names = options_.web_names,
                                                  .most_connections = most_web,
                                                  .most_per_address = kWebPerAddress,
                                                  .trusted_proxies = trusted_proxies_});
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
  if (rlogin_) rlogin_->stop();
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
  // A throwaway list is filled just for its error text; an empty text means the networks were
  // accepted. trusted_proxies_of() later repeats the add and can therefore ignore the result.
  if (std::string problem = TrustedProxies().add(options.trusted_proxies); !problem.empty()) {
    log_line("serve: " + problem, LogLevel::kError);
    return 2;
  }
  if (options.proxy_protocol && options.trusted_proxies.empty()) {
    log_line("serve: --proxy-protocol needs a --trusted-proxy", LogLevel::kError);
    return 2;
  }
  std::shared_ptr<const BoardFace> face;
  try {
    face = read_board_face(options);
  } catch (const ScreenError& error) {
    log_line(std::string("serve: ") + error.what(), LogLevel::kError);
    return 2;
  }
  // Every door confined, or none by the sysop's choice; a kernel that
  // cannot confine them is a setting to change, not a failure to retry.
  DoorSandbox sandbox;
  std::string why;
  const std::string doors_dir = options.doors_dir.empty() ? default_doors_directory() : options.doors_dir;
  if (!choose_door_sandbox(options.no_sandbox, options.door_command, doors_dir, sandbox, why)) {
    log_line("serve: " + why, LogLevel::kError);
    return 2;
  }
  if (options.no_sandbox) log_line(kUnconfinedWarning, LogLevel::kWarning);
  // A caller who hangs up while text is on its way must not end the host.
  signal(SIGPIPE, SIG_IGN);
  // Before anything is open: what the Server's reserve counts from.
  log_line(raise_descriptor_limit());
  // Declared before the loop and the Server, so it is destroyed after the Server that works with
  // it.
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
    // The inner block destroys the Server while the loop still exists. The run after it lets
    // outstanding close callbacks finish, as uv_loop_close() refuses a loop that still has open
    // handles.
    Server server(&loop, options, *accounts, std::move(sandbox), std::move(face));
    status = server.run();
  }
  uv_run(&loop, UV_RUN_DEFAULT);
  uv_loop_close(&loop);
  return status;
}

}  // namespace host
