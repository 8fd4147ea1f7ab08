// The host's end of the control socket, on its libuv loop: it takes one
// request per connection (control_protocol.h), asks the front end that
// owns it (ControlActions) and writes the reply. A chat request turns the
// connection into a stream of lines both ways (ChatSysop, ChatCaller)
// until either side ends it.
//
//   class Server : public control::ControlActions { ... };
//   control::ControlServer control(loop, server);
//   std::string error;
//   if (!control.start(path, error)) log(error);
//   ...
//   control.close();           // when the host stops: also removes the socket
//
// Bounds: a request line of at most kLongestRequest bytes, at most
// kMostClients connections at once (one more is told "busy" and closed),
// and kDeadlineMs from connect to close, whatever the client does. A chat
// has no deadline once it has begun; each of its lines is held to
// kLongestRequest bytes too, and when kMostChatQueued bytes wait for a
// client that reads nothing the host ends the chat and closes. Only
// the host's own user (and root) may ask: the socket's mode says so, and
// the peer's credentials are checked on every connection.
#ifndef TALVO_HOST_CONTROL_CONTROL_SERVER_H_
#define TALVO_HOST_CONTROL_CONTROL_SERVER_H_

#include <uv.h>

#include <string>
#include <string_view>
#include <vector>

#include "host/control/control_protocol.h"
#include "host/control/control_socket.h"

namespace host::control {

struct Reply {
  bool ok = true;
  std::string message;
};

// The sysop's end of a chat, as the front end sees it: the server writes
// what comes here to the sysop's connection. Texts are UTF-8.
class ChatSysop {
 public:
  virtual ~ChatSysop() = default;
  virtual void caller_line(std::string_view text) = 0;
  // The chat ended on the caller's side; nothing more is called after it.
  virtual void chat_ended(std::string_view why) = 0;
};

// The caller's end of a chat, as the server sees it.
class ChatCaller {
 public:
  virtual ~ChatCaller() = default;
  virtual void sysop_line(std::string_view text) = 0;
  // The sysop ended the chat, or the sysop's connection went; nothing more
  // is called after it.
  virtual void sysop_left() = 0;
};

// How a chat request went: `caller` is null when it was refused (the
// reason in reply.message).
struct ChatStart {
  Reply reply;
  std::string caller_name;
  ChatCaller* caller = nullptr;
};

// What a front end does for the sysop. Nodes are numbered from 1.
class ControlActions {
 public:
  virtual ~ControlActions() = default;
  virtual std::vector<NodeRow> list_nodes() = 0;
  // `node` 0: every caller.
  virtual Reply page(int node, const std::string& text) = 0;
  virtual Reply kick(int node, const std::string& reason) = 0;
  virtual Reply shutdown(int minutes, const std::string& message) = 0;
  // `node` 0: every node.
  virtual Reply lock(int node, const std::string& text) = 0;
  virtual Reply unlock(int node) = 0;
  virtual Reply change_time(int node, int minutes) = 0;
  // Joins `sysop` to the caller on `node`; `sysop` stays valid until the
  // front end calls chat_ended() or the server calls sysop_left().
  virtual ChatStart chat(int node, ChatSysop& sysop) = 0;
  virtual void control_log(std::string_view line) = 0;
};

class ControlServer {
 public:
  static constexpr int kMostClients = 8;
  static constexpr int kDeadlineMs = 10000;
  static constexpr size_t kMostChatQueued = 64 * 1024;

  ControlServer(uv_loop_t* loop, ControlActions& actions) : loop_(loop), actions_(actions) {}
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Listens at `path`; false with the reason in `error`.
  bool start(const std::string& path, std::string& error);
  const std::string& path() const { return socket_.path(); }
  // Stops listening and removes the socket file. A request being answered
  // still gets its reply (within the deadline).
  void close();

  // The reply lines to one request line (without its line feed); a chat
  // request is refused here, as it needs a connection to stream on.
  std::string answer(std::string_view line);

 private:
  struct Client;
  static void on_connection(uv_stream_t* listener, int status);
  static void on_read(uv_stream_t* stream, ssize_t count, const uv_buf_t* buffer);
  static void on_deadline(uv_timer_t* timer);
  void accept_client();
  void take_request(Client& client, std::string_view line);
  std::string answer_request(const Request& request);
  void start_chat(Client& client, int node);
  void take_chat_lines(Client& client);
  void send(Client& client, std::string bytes);
  void reply_and_close(Client& client, std::string reply);
  // Closes once what is written has gone (within kDeadlineMs).
  void close_soon(Client& client);
  void end_chat_and_close(Client& client, std::string_view why);
  void close_client(Client& client);

  uv_loop_t* loop_;
  ControlActions& actions_;
  ListeningSocket socket_;
  uv_pipe_t listener_{};
  bool listening_ = false;
  std::vector<Client*> clients_;
};

}  // namespace host::control

#endif  // TALVO_HOST_CONTROL_CONTROL_SERVER_H_
