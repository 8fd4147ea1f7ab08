/*
 * Sends a refused caller one text and closes the connection, through a heap object that owns both
 * the connection and a one-shot timer. The timer runs before the text is written, and the end of
 * the connection leads to the timer's close, whose callback frees the object.
 */
#include "host/caller/farewell.h"

#include <string>

#include "host/caller/login_session.h"
#include "host/terminal/line_editor.h"

namespace host {
namespace {

// Owns the connection until it has closed, then deletes itself.
class Farewell : private ConnectionUser {
 public:
  Farewell(uv_loop_t* loop, std::unique_ptr<CallerConnection> connection) : connection_(std::move(connection)) {
    ConnectionUser& user = *this;
    connection_->set_user(user);
    uv_timer_init(loop, &timer_);
    timer_.data = this;
    uv_timer_start(&timer_, [](uv_timer_t* timer) { static_cast<Farewell*>(timer->data)->connection_->force_close(); },
                   LoginSession::kHangUpGraceMs, 0);
  }

  void say(std::string_view text) {
    connection_->write(text);
    connection_->close();
  }

 private:
  void caller_line(std::string line) override { wipe(line); }
  void caller_gone(std::string_view) override {}
  // libuv uses timer_ until its close callback, which runs later from the loop; deleting there
  // also keeps connection_ alive while it is still making this call.
  void connection_closed() override {
    uv_close(reinterpret_cast<uv_handle_t*>(&timer_),
             [](uv_handle_t* handle) { delete static_cast<Farewell*>(handle->data); });
  }

  std::unique_ptr<CallerConnection> connection_;
  uv_timer_t timer_{};
};

}  // namespace

void say_farewell(uv_loop_t* loop, std::unique_ptr<CallerConnection> connection, std::string_view text) {
  (new Farewell(loop, std::move(connection)))->say(text);
}

}  // namespace host
