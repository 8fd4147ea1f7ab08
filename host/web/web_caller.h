// One browser caller: the WebSocket of one page, handed to the login pool
// as a RemoteTransport (host/caller/remote_transport.h). Made when the
// WebSocket is established (host/web/web_connection.h); goes when the
// WebSocket has closed.
//
//   auto* caller = WebCaller::begin(server, connection, "192.0.2.7", "192.0.2.7:51000", std::move(place));
//   caller->received(message)      a whole message from the page
//   caller->take_output()          the connection may send: the next piece
//   caller->finished()             the call has ended and all is sent
//   caller->socket_closed()        the WebSocket is gone (deletes the caller)
//
// What the session sends waits in a queue for the WebSocket (the caller
// connection bounds it, by queued_to_caller()); each piece taken goes as
// one binary message.
#ifndef TALVO_HOST_WEB_WEB_CALLER_H_
#define TALVO_HOST_WEB_WEB_CALLER_H_

#include <string>
#include <string_view>
#include <vector>

#include "host/caller/login_places.h"
#include "host/caller/remote_transport.h"

namespace host {

class WebConnection;
class WebServer;

class WebCaller : private RemoteLink {
 public:
  static constexpr size_t kLargestFrame = 16 * 1024;

  // `place`: the connection's among the callers logging in, for the login.
  static WebCaller* begin(WebServer& server, WebConnection& connection, std::string address, std::string peer,
                          PreLoginTicket place);
  WebCaller(const WebCaller&) = delete;
  WebCaller& operator=(const WebCaller&) = delete;

  // A whole message from the page; false when it is no message of the
  // protocol (the WebSocket is then closed).
  bool received(std::string_view message);
  // Up to kLargestFrame bytes of what waits to be sent; "" when nothing does.
  std::string take_output();
  // The call has ended and all is sent: the WebSocket closes.
  bool finished() const { return ending_ && queued_.empty(); }
  void socket_closed();

 private:
  WebCaller(WebServer& server, WebConnection& connection);
  ~WebCaller() override;

  // RemoteLink
  void send_to_caller(std::string_view bytes) override;
  size_t queued_to_caller() const override { return queued_.size(); }
  void pause_reading() override { paused_ = true; }
  void resume_reading() override;
  void end_call() override;
  void drop_call() override;
  void transport_gone() override;

  WebServer& server_;
  WebConnection* connection_;  // null once the WebSocket is gone
  RemoteTransport* transport_ = nullptr;
  bool paused_ = false;
  bool ending_ = false;  // close the WebSocket once the queue is out
  std::string queued_;
  std::vector<std::string> held_keys_;  // typed while reading is paused
};

}  // namespace host

#endif  // TALVO_HOST_WEB_WEB_CALLER_H_
