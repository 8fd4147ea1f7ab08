/*
 * Runs the control connections as callbacks on one libuv loop. A connection passes from
 * accept_client, which checks its user and the number of clients, to on_read, which gathers bytes
 * up to a line feed. take_request parses that line; then either answer_request asks ControlActions
 * and the connection closes after the reply, or start_chat keeps it open and take_chat_lines
 * handles what follows. answer() gives the same replies without a connection. Connections end in
 * close_client, and a Client's memory is freed only once libuv has closed both its handles.
 */
#include "host/control/control_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace host::control {
namespace {

std::string error_reply(const std::string& message) { return encode_line({"error", message}); }

}  // namespace

// The state of one connection, allocated in accept_client and deleted by the close callback of its
// last handle. It is itself the ChatSysop given to the front end, so calls from the chat land on
// the right connection.
struct ControlServer::Client : public ChatSysop {
  ControlServer* server = nullptr;
  uv_pipe_t pipe{};
  uv_timer_t deadline{};
  std::string input;
  bool answered = false;     // the request has been taken
  bool close_after = false;  // close once what is written has gone
  bool closing = false;
  // The pipe and the timer; each close callback takes one off, and the one that reaches 0 deletes
  // the client.
  int open_handles = 2;
  int writes = 0;              // written, not yet done
  ChatCaller* chat = nullptr;  // set while the connection is a chat

  // ChatSysop
  void caller_line(std::string_view text) override {
    server->send(*this, encode_line({"line", std::string(text)}));
    // Looks at what libuv still holds after the send, so a sysop's terminal that has stopped
    // reading cannot make the queue grow without end. If the send itself failed, the client is
    // already closing and the chat is gone, and ending it again does nothing more to the caller.
    if (uv_stream_get_write_queue_size(reinterpret_cast<uv_stream_t*>(&pipe)) > kMostChatQueued) {
      server->end_chat_and_close(*this, "the sysop's side read nothing of " + std::to_string(kMostChatQueued) +
                                            " bytes");
    }
  }
  void chat_ended(std::string_view why) override {
    // Cleared before anything is written: the caller's side ended the chat itself, and with `chat`
    // still set a failing write would lead close_client to call sysop_left() on it.
    chat = nullptr;
    server->actions_.control_log("control: the chat is over: " + std::string(why));
    server->reply_and_close(*this, encode_line({"end", std::string(why)}));
  }
};

ControlServer::~ControlServer() {
  close();
  // Walks a copy, because close_client removes the client from clients_ and would upset an
  // iteration over the vector itself.
  for (Client* client : std::vector<Client*>(clients_)) close_client(*client);
}

bool ControlServer::start(const std::string& path, std::string& error) {
  ListeningSocket socket = ListeningSocket::open(path, error);
  if (!socket.valid()) return false;
  uv_pipe_init(loop_, &listener_, 0);
  listener_.data = this;
  int status = uv_pipe_open(&listener_, socket.release_fd());
  if (status == 0) status = uv_listen(reinterpret_cast<uv_stream_t*>(&listener_), 16, on_connection);
  // Set before the status is looked at, since the handle has been initialised either way and
  // close() only calls uv_close when this is true.
  listening_ = true;
  socket_ = std::move(socket);
  if (status != 0) {
    error = "control socket \"" + path + "\": " + uv_strerror(status);
    close();
    return false;
  }
  return true;
}

void ControlServer::close() {
  if (listening_) {
    // The flag keeps a second call, such as the destructor's after an explicit close(), from
    // closing the same handle twice, which libuv does not allow.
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
  uv_pipe_init(loop_, &client->pipe, 0);
  uv_timer_init(loop_, &client->deadline);
  client->pipe.data = client;
  client->deadline.data = client;
  // Registered and with both handles initialised before the accept, so that a failure can go
  // through close_client like any other ending.
  clients_.push_back(client);
  if (uv_accept(reinterpret_cast<uv_stream_t*>(&listener_), reinterpret_cast<uv_stream_t*>(&client->pipe)) != 0) {
    close_client(*client);
    return;
  }
  // One shot, counted from the connect. It is not renewed by arriving bytes, so a client sending
  // one byte at a time gains nothing.
  uv_timer_start(&client->deadline, on_deadline, kDeadlineMs, 0);

  uv_os_fd_t fd = -1;
  ucred peer{};
  socklen_t length = sizeof peer;
  // The kernel reports the user at the other end of the socket. Reading has not started yet, so a
  // refused client's request is never looked at.
  if (uv_fileno(reinterpret_cast<uv_handle_t*>(&client->pipe), &fd) != 0 ||
      getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
      (peer.uid != geteuid() && peer.uid != 0)) {
    actions_.control_log("control socket: refused a client of user id " + std::to_string(peer.uid));
    reply_and_close(*client, error_reply("only the host's own user may control it"));
    return;
  }
  // The new client is already in the list: with kMostClients at 8, the eighth gives 8 > 8 and is
  // served, the ninth gives 9 > 8 and is told "busy". Refused clients count too until they are
  // closed.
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
  // Once a request is taken, further input matters only to a chat. start_chat leaves `answered`
  // true and sets `chat`, which is what lets chat lines through here.
  if (client.closing || (client.answered && client.chat == nullptr)) return;
  if (count < 0) {
    // Gone before a whole request came, or the sysop's side of a chat went.
    self.close_client(client);
    return;
  }
  client.input.append(buffer->base, static_cast<size_t>(count));
  if (client.chat != nullptr) {
    self.take_chat_lines(client);
    return;
  }
  size_t end = client.input.find('\n');
  if (end == std::string::npos) {
    // 4096 bytes without a line feed cannot become a valid request, as the limit includes the line
    // feed.
    if (client.input.size() >= kLongestRequest) {
      self.reply_and_close(client, error_reply("the request is longer than " + std::to_string(kLongestRequest) +
                                               " bytes"));
    }
    return;
  }
  const std::string line = client.input.substr(0, end);
  // Only the request line is removed; lines the sysop sent right behind a chat request stay in
  // `input` for start_chat to use.
  client.input.erase(0, end + 1);
  self.take_request(client, line);
}

void ControlServer::take_request(Client& client, std::string_view line) {
  client.answered = true;
  auto fields = decode_line(line);
  if (!fields) {
    reply_and_close(client, error_reply("a broken escape in the request"));
    return;
  }
  std::string problem;
  auto request = parse_request(*fields, problem);
  if (!request) {
    reply_and_close(client, error_reply(problem));
    return;
  }
  if (request->kind == Request::Kind::kChat) {
    start_chat(client, request->node);
    return;
  }
  reply_and_close(client, answer_request(*request));
}

// Repeats the steps of take_request but returns the reply as text, so it needs no Client and
// leaves the connections alone.
std::string ControlServer::answer(std::string_view line) {
  auto fields = decode_line(line);
  if (!fields) return error_reply("a broken escape in the request");
  std::string problem;
  auto request = parse_request(*fields, problem);
  if (!request) return error_reply(problem);
  if (request->kind == Request::Kind::kChat) return error_reply("a chat needs a connection of its own");
  return answer_request(*request);
}

// A node listing leaves `reply` at its default, so the rows are followed by "ok" with an empty
// message. That last line is written even when there are no nodes, and tells the reader that the
// list is complete.
std::string ControlServer::answer_request(const Request& request) {
  Reply reply;
  std::string rows;
  switch (request.kind) {
    case Request::Kind::kNodes:
      for (const NodeRow& row : actions_.list_nodes()) rows += encode_line(row_fields(row));
      break;
    case Request::Kind::kPage: reply = actions_.page(request.node, request.text); break;
    case Request::Kind::kKick: reply = actions_.kick(request.node, request.text); break;
    case Request::Kind::kShutdown: reply = actions_.shutdown(request.minutes, request.text); break;
    case Request::Kind::kLock: reply = actions_.lock(request.node, request.text); break;
    case Request::Kind::kUnlock: reply = actions_.unlock(request.node); break;
    case Request::Kind::kTime: reply = actions_.change_time(request.node, request.minutes); break;
    // Both callers turn a chat away from here beforehand; the case keeps the switch complete.
    case Request::Kind::kChat: reply = {false, "a chat needs a connection of its own"}; break;
  }
  return rows + encode_line({reply.ok ? "ok" : "error", reply.message});
}

// --- A chat ------------------------------------------------------------

void ControlServer::start_chat(Client& client, int node) {
  ChatStart start = actions_.chat(node, client);
  if (start.caller == nullptr) {
    reply_and_close(client, encode_line({"error", start.reply.message}));
    return;
  }
  // Set before the "ok" is sent: if that write fails at once, close_client finds the caller here
  // and tells it that the sysop has left.
  client.chat = start.caller;
  uv_timer_stop(&client.deadline);
  send(client, encode_line({"ok", start.reply.message, start.caller_name}));
  take_chat_lines(client);  // what the sysop typed ahead
}

void ControlServer::take_chat_lines(Client& client) {
  // `chat` is tested again on each pass because handling a line can end the chat, through an
  // "end", a bad line or the front end calling chat_ended(). The client is still there to be
  // tested even if it was closed meanwhile, as its deletion waits for libuv's callbacks.
  for (size_t end; client.chat != nullptr && (end = client.input.find('\n')) != std::string::npos;) {
    auto fields = decode_line(std::string_view(client.input).substr(0, end));
    // The decoded fields are strings of their own, so the line can be erased before they are used.
    client.input.erase(0, end + 1);
    if (fields && fields->size() == 2 && (*fields)[0] == "line") {
      client.chat->sysop_line((*fields)[1]);
    } else if (fields && !fields->empty() && (*fields)[0] == "end") {
      // Taking the pointer out first means no later step can reach this caller, so sysop_left() is
      // called once.
      ChatCaller* caller = std::exchange(client.chat, nullptr);
      caller->sysop_left();
      actions_.control_log("control: the sysop has left the chat");
      close_soon(client);
    } else {
      end_chat_and_close(client, "a chat line that is neither \"line TEXT\" nor \"end\"");
    }
  }
  // What remains has no line feed, so this measures one unfinished line and not a backlog of whole
  // ones.
  if (client.chat != nullptr && client.input.size() >= kLongestRequest) {
    end_chat_and_close(client, "a chat line longer than " + std::to_string(kLongestRequest) + " bytes");
  }
}

// Also works when no chat is left: the caller is then not called, and only the "end" line is
// attempted.
void ControlServer::end_chat_and_close(Client& client, std::string_view why) {
  if (ChatCaller* caller = std::exchange(client.chat, nullptr); caller != nullptr) {
    caller->sysop_left();
    actions_.control_log("control: ending the chat: " + std::string(why));
  }
  reply_and_close(client, encode_line({"end", std::string(why)}));
}

// --- Writing and closing -----------------------------------------------

void ControlServer::send(Client& client, std::string bytes) {
  if (client.closing) return;
  // libuv does not copy the bytes it is given, so they live in this block, together with the
  // request, until the write callback deletes it.
  struct Write {
    uv_write_t request;
    std::string bytes;
    Client* client;
  };
  auto* write = new Write{{}, std::move(bytes), &client};
  write->request.data = write;
  uv_buf_t buffer = uv_buf_init(write->bytes.data(), static_cast<unsigned>(write->bytes.size()));
  ++client.writes;
  int status = uv_write(&write->request, reinterpret_cast<uv_stream_t*>(&client.pipe), &buffer, 1,
                        [](uv_write_t* request, int result) {
                          auto* done = static_cast<Write*>(request->data);
                          Client& written = *done->client;
                          delete done;
                          --written.writes;
                          // With two writes under way and close_after set, the first callback
                          // brings `writes` to 1 and leaves the pipe open, and the second brings
                          // it to 0 and closes. A failed write closes at once.
                          if (result < 0 || (written.close_after && written.writes == 0)) {
                            written.server->close_client(written);
                          }
                        });
  // When uv_write itself fails its callback does not run, so the count and the block are put right
  // here.
  if (status != 0) {
    --client.writes;
    delete write;
    close_client(client);
  }
}

void ControlServer::reply_and_close(Client& client, std::string reply) {
  send(client, std::move(reply));
  close_soon(client);
}

// Stops reading and leaves the closing to the callback of the last write. With nothing under way
// no callback would come, so it closes directly.
void ControlServer::close_soon(Client& client) {
  client.answered = true;
  client.close_after = true;
  if (client.closing) return;
  uv_read_stop(reinterpret_cast<uv_stream_t*>(&client.pipe));
  if (client.writes == 0) {
    close_client(client);
    return;
  }
  // A chat has no deadline; its last words get one.
  if (!uv_is_active(reinterpret_cast<uv_handle_t*>(&client.deadline))) {
    uv_timer_start(&client.deadline, on_deadline, kDeadlineMs, 0);
  }
}

void ControlServer::on_deadline(uv_timer_t* timer) {
  Client& client = *static_cast<Client*>(timer->data);
  client.server->close_client(client);
}

void ControlServer::close_client(Client& client) {
  if (client.closing) return;
  // Set before sysop_left() is called, so that if the front end calls back into this client,
  // send() and close_client() return at once.
  client.closing = true;
  if (ChatCaller* caller = std::exchange(client.chat, nullptr); caller != nullptr) {
    actions_.control_log("control: the sysop's side of the chat went");
    caller->sysop_left();
  }
  clients_.erase(std::remove(clients_.begin(), clients_.end(), &client), clients_.end());
  uv_read_stop(reinterpret_cast<uv_stream_t*>(&client.pipe));
  // uv_close finishes later on the loop, and libuv may touch the handles until then. Since they
  // are members of Client, deleting it here would free memory still in use.
  auto on_closed = [](uv_handle_t* handle) {
    Client* closed = static_cast<Client*>(handle->data);
    if (--closed->open_handles == 0) delete closed;
  };
  uv_close(reinterpret_cast<uv_handle_t*>(&client.pipe), on_closed);
  uv_close(reinterpret_cast<uv_handle_t*>(&client.deadline), on_closed);
}

}  // namespace host::control
