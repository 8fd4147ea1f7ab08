/*
 * Serves the control socket on the libuv loop, one request per connection. A new connection gets a
 * Client with a pipe and a deadline timer, passes the user and load checks, and is read until its
 * first line feed; answer() then asks the front end, and the reply is written before the
 * connection closes. Every way out ends in close_client, which runs its work once per client. The
 * callbacks find their objects through the handles' data pointers, so these are set before any
 * callback can run.
 */
#include "host/control/control_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace host::control {
namespace {

std::string error_reply(const std::string& message) { return encode_line({"error", message}); }

}  // namespace

// One connection, allocated on the heap because libuv uses the handles until their close callbacks
// have run. It is deleted when open_handles, counting pipe and timer, reaches 0.
struct ControlServer::Client {
  ControlServer* server = nullptr;
  uv_pipe_t pipe{};
  uv_timer_t deadline{};
  uv_write_t write{};
  std::string input;
  std::string reply;
  bool answered = false;
  bool closing = false;
  int open_handles = 2;
};

ControlServer::~ControlServer() {
  close();
  // Walks a copy, since close_client erases the client from clients_ and would upset a loop over
  // the original.
  for (Client* client : std::vector<Client*>(clients_)) close_client(*client);
}

bool ControlServer::start(const std::string& path, std::string& error) {
  ListeningSocket socket = ListeningSocket::open(path, error);
  if (!socket.valid()) return false;
  uv_pipe_init(loop_, &listener_, 0);
  listener_.data = this;
  // The descriptor passes to the libuv pipe here; the ListeningSocket keeps only the path, so that
  // it can remove the file later.
  int status = uv_pipe_open(&listener_, socket.release_fd());
  if (status == 0) status = uv_listen(reinterpret_cast<uv_stream_t*>(&listener_), 16, on_connection);
  // Set before the status is examined, because the initialised handle needs uv_close after a
  // failure too, and close() does that only while this flag is set.
  listening_ = true;
  socket_ = std::move(socket);
  if (status != 0) {
    error = "control socket \"" + path + "\": " + uv_strerror(status);
    close();
    return false;
  }
  return true;
}

// May be called repeatedly: the flag guards the handle, and a removed socket has no path left.
// Connected clients are not touched.
void ControlServer::close() {
  if (listening_) {
    listening_ = false;
    uv_close(reinterpret_cast<uv_handle_t*>(&listener_), nullptr);
  }
  socket_.remove();
}

void ControlServer::on_connection(uv_stream_t* listener, int status) {
  ControlServer& self = *static_cast<ControlServer*>(listener->data);
  if (status < 0) {
    self.actions_.control_log(std::string("control socket: accepting: ") + uv_strerror(status));
    return;
  }
  self.accept_client();
}

void ControlServer::accept_client() {
  auto* client = new Client;
  client->server = this;
  // Both handles are initialised before anything can fail, as close_client closes both.
  uv_pipe_init(loop_, &client->pipe, 0);
  uv_timer_init(loop_, &client->deadline);
  client->pipe.data = client;
  client->deadline.data = client;
  clients_.push_back(client);
  if (uv_accept(reinterpret_cast<uv_stream_t*>(&listener_), reinterpret_cast<uv_stream_t*>(&client->pipe)) != 0) {
    close_client(*client);
    return;
  }
  // Fires once and is not restarted by incoming data, so a client that sends byte by byte gains no
  // time.
  uv_timer_start(&client->deadline, on_deadline, kDeadlineMs, 0);

  uv_os_fd_t fd = -1;
  ucred peer{};
  socklen_t length = sizeof peer;
  // Admits the user the host runs as and root; when the credentials cannot be read, the client is
  // refused as well.
  if (uv_fileno(reinterpret_cast<uv_handle_t*>(&client->pipe), &fd) != 0 ||
      getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
      (peer.uid != geteuid() && peer.uid != 0)) {
    actions_.control_log("control socket: refused a client of user id " + std::to_string(peer.uid));
    reply_and_close(*client, error_reply("only the host's own user may control it"));
    return;
  }
  // clients_ already holds this client, so eight are served and the ninth is told "busy".
  if (static_cast<int>(clients_.size()) > kMostClients) {
    reply_and_close(*client, error_reply("busy: too many control clients at once"));
    return;
  }
  uv_read_start(
      reinterpret_cast<uv_stream_t*>(&client->pipe),
      [](uv_handle_t*, size_t, uv_buf_t* buffer) {
        static char bytes[1024];  // the loop reads one stream at a time
        *buffer = uv_buf_init(bytes, sizeof bytes);
      },
      on_read);
}

void ControlServer::on_read(uv_stream_t* stream, ssize_t count, const uv_buf_t* buffer) {
  Client& client = *static_cast<Client*>(stream->data);
  ControlServer& self = *client.server;
  if (client.answered) return;
  if (count < 0) {
    self.close_client(client);  // gone before a whole request came
    return;
  }
  // Copied at once, because the read buffer is shared by all clients. A request may arrive in
  // several pieces.
  client.input.append(buffer->base, static_cast<size_t>(count));
  size_t end = client.input.find('\n');
  if (end == std::string::npos) {
    // With 4096 bytes and no line feed yet, the finished line would have at least 4097.
    if (client.input.size() >= kLongestRequest) {
      self.reply_and_close(client, error_reply("the request is longer than " + std::to_string(kLongestRequest) +
                                               " bytes"));
    }
    return;
  }
  // Whatever follows the first line feed is ignored.
  self.reply_and_close(client, self.answer(std::string_view(client.input).substr(0, end)));
}

std::string ControlServer::answer(std::string_view line) {
  auto fields = decode_line(line);
  if (!fields) return error_reply("a broken escape in the request");
  std::string problem;
  auto request = parse_request(*fields, problem);
  if (!request) return error_reply(problem);
  Reply reply;
  std::string rows;
  switch (request->kind) {
    case Request::Kind::kNodes:
      for (const NodeRow& row : actions_.list_nodes()) rows += encode_line(row_fields(row));
      break;
    case Request::Kind::kPage: reply = actions_.page(request->node, request->text); break;
    case Request::Kind::kKick: reply = actions_.kick(request->node, request->text); break;
    case Request::Kind::kShutdown: reply = actions_.shutdown(request->minutes, request->text); break;
  }
  // The closing line tells the client that the reply is complete. For nodes, `reply` keeps its
  // defaults and the line is "ok" with an empty message.
  return rows + encode_line({reply.ok ? "ok" : "error", reply.message});
}

void ControlServer::reply_and_close(Client& client, std::string reply) {
  client.answered = true;
  uv_read_stop(reinterpret_cast<uv_stream_t*>(&client.pipe));
  // uv_write does not copy the bytes, so they have to live in the client until the callback. The
  // deadline keeps running and also ends a write that the peer does not read.
  client.reply = std::move(reply);
  uv_buf_t buffer = uv_buf_init(client.reply.data(), static_cast<unsigned>(client.reply.size()));
  client.write.data = &client;
  int status = uv_write(&client.write, reinterpret_cast<uv_stream_t*>(&client.pipe), &buffer, 1,
                        [](uv_write_t* request, int) {
                          Client& written = *static_cast<Client*>(request->data);
                          written.server->close_client(written);
                        });
  // When uv_write itself fails, its callback is not called, and the client has to be closed here.
  if (status != 0) close_client(client);
}

void ControlServer::on_deadline(uv_timer_t* timer) {
  Client& client = *static_cast<Client*>(timer->data);
  client.server->close_client(client);
}

void ControlServer::close_client(Client& client) {
  // Closing the pipe during a write makes libuv call the write callback, which comes back here; a
  // second uv_close on the same handle is not allowed.
  if (client.closing) return;
  client.closing = true;
  clients_.erase(std::remove(clients_.begin(), clients_.end(), &client), clients_.end());
  auto on_closed = [](uv_handle_t* handle) {
    Client* closed = static_cast<Client*>(handle->data);
    if (--closed->open_handles == 0) delete closed;
  };
  uv_close(reinterpret_cast<uv_handle_t*>(&client.pipe), on_closed);
  uv_close(reinterpret_cast<uv_handle_t*>(&client.deadline), on_closed);
}

}  // namespace host::control
