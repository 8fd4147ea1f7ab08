/*
 * Accepts connections and finds each a place among the callers logging in before any SSH is
 * spoken. on_connection() turns the accepted socket into a plain descriptor, asks the admitter for
 * a place, then calls begin() or, with the PROXY protocol on, parks the connection in waiting_
 * until header_read(). The descriptor has one holder at a time: on_connection(), then perhaps a
 * Waiting entry, then SshConnection. stop() closes the listener, then drops the waiting and
 * detaches the rest.
 */
#include "host/ssh/ssh_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "host/caller/peer_name.h"
#include "host/ssh/host_key.h"
#include "host/ssh/ssh_connection.h"

namespace host {

SshServer::SshServer(uv_loop_t* loop, CallerAdmitter& admitter) : loop_(loop), admitter_(admitter) {}

SshServer::~SshServer() {
  stop();
  if (bind_ != nullptr) ssh_bind_free(bind_);
}

std::string SshServer::start(const SshOptions& options) {
  options_ = options;
  // Comes first because the bind below is given this path and needs a key there.
  if (std::string problem = ensure_host_key(options.host_key); !problem.empty()) return problem;
  bind_ = ssh_bind_new();
  if (bind_ == nullptr || ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_HOSTKEY, options.host_key.c_str()) != SSH_OK) {
    return "ssh: cannot use the host key " + options.host_key;
  }
  return listener_.listen(loop_, "ssh", options.address, options.port, 16, this, on_connection);
}

void SshServer::on_connection(uv_stream_t* listener, int status) {
  SshServer& self = *static_cast<SshServer*>(listener->data);
  if (status < 0) {
    self.admitter_.log(std::string("ssh: accepting a call: ") + uv_strerror(status));
    return;
  }
  // libuv accepts; libssh gets a descriptor of its own for the connection.
  auto* client = new uv_tcp_t;
  // On the heap, since uv_close() finishes on a later loop turn; the close callback below deletes
  // it.
  uv_tcp_init(self.loop_, client);
  int fd = -1;
  std::string peer;
  std::string address;
  if (uv_accept(listener, reinterpret_cast<uv_stream_t*>(client)) == 0) {
    uv_os_fd_t own = -1;
    // The duplicate keeps the connection open when libuv closes its own descriptor below, and
    // close-on-exec keeps it out of programs this process starts. If this fails, fd stays -1 and
    // that close ends the call.
    if (uv_fileno(reinterpret_cast<uv_handle_t*>(client), &own) == 0) fd = fcntl(own, F_DUPFD_CLOEXEC, 0);
    if (fd >= 0) {
      peer = peer_name_of_socket(fd);
      address = peer_address_of_socket(fd);
    }
  }
  uv_close(reinterpret_cast<uv_handle_t*>(client), [](uv_handle_t* handle) { delete reinterpret_cast<uv_tcp_t*>(handle); });
  if (fd < 0) return;
  // A trusted proxy's connection has a place for no address until its
  // header names the caller.
  const bool from_proxy = self.options_.proxy_protocol && self.options_.trusted_proxies.trusts(address);
  // Refused (and logged) past the bounds: closed before a byte of SSH.
  PreLoginTicket ticket =
      self.admitter_.take_place(address, "ssh " + peer, from_proxy ? PlaceKind::kRelayed : PlaceKind::kLogin);
  // No SshConnection exists yet, so the descriptor is closed here by hand.
  if (!ticket.holds_place()) {
    ::close(fd);
    return;
  }
  if (self.options_.proxy_protocol) {
    self.wait_for_header(fd, from_proxy, address, peer, std::move(ticket));
  } else {
    self.begin(fd, address, peer, std::move(ticket));
  }
}

void SshServer::begin(int fd, const std::string& address, const std::string& peer, PreLoginTicket ticket) {
  // If setup fails, the constructor has already begun closing, but the delete waits for a later
  // loop turn. The pointer is therefore still good to insert, and the destructor takes it out
  // again.
  auto* connection = new SshConnection(*this, bind_, fd, address, peer, std::move(ticket));
  connections_.insert(connection);
}

void SshServer::wait_for_header(int fd, bool from_proxy, const std::string& address, const std::string& peer,
                                PreLoginTicket ticket) {
  // Callbacks carry this number and look the entry up, so one that comes late finds nothing.
  // Descriptors would not do as keys, as the system reuses them.
  const uint64_t id = next_wait_++;
  Waiting& waiting = waiting_[id];
  waiting.fd = fd;
  waiting.address = address;
  waiting.peer = peer;
  waiting.from_proxy = from_proxy;
  waiting.ticket = std::move(ticket);
  // The pool logs that the place went to a newcomer.
  waiting.ticket.on_give_way([this, id] { drop(id); });
  const int seconds = std::min(options_.key_exchange_seconds, options_.login_seconds);
  waiting.wait = ProxyHeaderWait::start(
      loop_, fd, from_proxy ? ProxyHeaderWait::Peer::kTrustedProxy : ProxyHeaderWait::Peer::kDirect, seconds * 1000,
      [this, id](const ProxyHeaderOutcome& outcome) { header_read(id, outcome); });
}

void SshServer::header_read(uint64_t id, const ProxyHeaderOutcome& outcome) {
  auto found = waiting_.find(id);
  if (found == waiting_.end()) return;
  // Taken out of the map before anything else, so a drop() for this id can no longer close a
  // descriptor that begin() has passed on.
  Waiting waiting = std::move(found->second);
  waiting_.erase(found);
  switch (outcome.kind) {
    case ProxyHeaderOutcome::Kind::kNone:
      begin(waiting.fd, waiting.address, waiting.peer, std::move(waiting.ticket));
      return;
    case ProxyHeaderOutcome::Kind::kHungUp:
      // A trusted proxy may connect and leave as a health check, so only direct callers are
      // logged.
      if (!waiting.from_proxy) admitter_.log("ssh: " + waiting.peer + " left before logging in");
      break;
    case ProxyHeaderOutcome::Kind::kRefused:
      admitter_.log("ssh: refused a call from " + waiting.peer + ": " + outcome.reason);
      break;
    case ProxyHeaderOutcome::Kind::kHeader: {
      // A LOCAL header (the proxy's own connection) leaves the proxy the caller.
      const ProxyHeaderResult& header = outcome.header;
      if (!header.source_address.empty()) {
        waiting.address = header.source_address;
        waiting.peer = header.source_address + ":" + std::to_string(header.source_port);
      }
      // The place moves to the caller the header named. If that is refused, the descriptor is
      // closed at the bottom.
      if (!admitter_.relay_place(waiting.ticket, waiting.address, "ssh " + waiting.peer, PlaceKind::kLogin)) break;
      begin(waiting.fd, waiting.address, waiting.peer, std::move(waiting.ticket));
      return;
    }
  }
  ::close(waiting.fd);
}

void SshServer::drop(uint64_t id) {
  auto found = waiting_.find(id);
  if (found == waiting_.end()) return;
  // The wait is using the descriptor, so it is cancelled before the close.
  found->second.wait->cancel();
  ::close(found->second.fd);
  waiting_.erase(found);
}

void SshServer::stop() {
  listener_.close();
  // drop() erases from waiting_, which would break a loop running over the map itself, so the ids
  // are copied first.
  std::vector<uint64_t> waiting;
  for (const auto& [id, each] : waiting_) waiting.push_back(id);
  for (uint64_t id : waiting) drop(id);
  // Copied for the same reason: detach() calls connection_gone(), which erases from connections_.
  std::vector<SshConnection*> connections(connections_.begin(), connections_.end());
  for (SshConnection* connection : connections) connection->detach();
  connections_.clear();
}

}  // namespace host
