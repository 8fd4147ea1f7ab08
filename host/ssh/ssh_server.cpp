#include "host/ssh/ssh_server.h"

#include <fcntl.h>
#include <unistd.h>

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
  uv_tcp_init(self.loop_, client);
  int fd = -1;
  std::string peer;
  std::string address;
  if (uv_accept(listener, reinterpret_cast<uv_stream_t*>(client)) == 0) {
    uv_os_fd_t own = -1;
    if (uv_fileno(reinterpret_cast<uv_handle_t*>(client), &own) == 0) fd = fcntl(own, F_DUPFD_CLOEXEC, 0);
    if (fd >= 0) {
      peer = peer_name_of_socket(fd);
      address = peer_address_of_socket(fd);
    }
  }
  uv_close(reinterpret_cast<uv_handle_t*>(client), [](uv_handle_t* handle) { delete reinterpret_cast<uv_tcp_t*>(handle); });
  if (fd < 0) return;
  // Refused (and logged) past the bounds: closed before a byte of SSH.
  PreLoginTicket ticket = self.admitter_.take_place(address, "ssh " + peer);
  if (!ticket.holds_place()) {
    ::close(fd);
    return;
  }
  auto* connection = new SshConnection(self, self.bind_, fd, address, peer, std::move(ticket));
  self.connections_.insert(connection);
}

void SshServer::stop() {
  listener_.close();
  std::vector<SshConnection*> connections(connections_.begin(), connections_.end());
  for (SshConnection* connection : connections) connection->detach();
  connections_.clear();
}

}  // namespace host
