/*
 * Takes rlogin calls from the accept to the point where the login pool owns them or they are
 * turned away. on_connection passes a descriptor to take, which gets a place in the pool, makes a
 * Call and starts its deadline; the transport then reports through the RloginEvents methods, and
 * the login checker's verdict comes back to judged. A Call finishes in end, which may be reached
 * from the timer, the pool, the transport, the checker or stop. It must be in calls_ before its
 * transport begins, since events are matched to calls there.
 */
#include "host/rlogin/rlogin_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "host/accounts/board_token.h"
#include "host/accounts/handover_judge.h"
#include "host/caller/farewell.h"
#include "host/caller/peer_name.h"

namespace host {
namespace {

// Each begins with rlogin's error byte.
constexpr const char* kRefusedText = "\x01Sorry, the board's hand-over was refused.\r\n";
// A text whose first letter is a hexadecimal digit, such as A or F, would be read as part of the
// x01 escape; S and T are not.
constexpr const char* kBrokenText = "\x01Sorry, that was no rlogin handshake.\r\n";
constexpr const char* kHeldText = "\x01Too many failed logins came from your address. Please call again later.\r\n";
constexpr const char* kFailedText = "\x01Sorry, the user database failed. Please tell the sysop.\r\n";
constexpr const char* kLateText = "\x01The time to log in is over. Goodbye.\r\n";
constexpr const char* kGivenWayText = "\x01Too many callers are logging in. Please call again in a minute.\r\n";

// The login pool's refusal ("\r\n...\r\n") as rlogin's error reply.
std::string error_reply(std::string_view refusal) {
  while (refusal.starts_with("\r\n")) refusal.remove_prefix(2);
  // Only leading line breaks go, so that the error byte is followed directly by the words; the
  // closing one stays.
  return RloginTransport::kErrorReply + std::string(refusal);
}

}  // namespace

// One call until the login pool takes it or it ends.
struct RloginServer::Call {
  RloginServer* server = nullptr;
  // Empty once handed to the pool or to the farewell, which is how end knows that nothing is left
  // to say.
  std::unique_ptr<RloginTransport> transport;
  std::string address;
  std::string peer;
  uv_timer_t deadline{};
  PreLoginTicket place;  // in the login pool's bounds
  uint64_t ticket = 0;   // of the hand-over being judged, 0: none
};

RloginServer::RloginServer(uv_loop_t* loop, CallerAdmitter& admitter) : loop_(loop), admitter_(admitter) {}

RloginServer::~RloginServer() { stop(); }

std::string RloginServer::start(const RloginOptions& options) {
  // Stored first, because take reads handshake_seconds for each call.
  options_ = options;
  return listener_.listen(loop_, "rlogin", options.address, options.port, 64, this, on_connection);
}

void RloginServer::on_connection(uv_stream_t* listener, int status) {
  RloginServer& self = *static_cast<RloginServer*>(listener->data);
  if (status < 0) {
    self.admitter_.log(std::string("rlogin: accepting a call: ") + uv_strerror(status));
    return;
  }
  // libuv accepts; the transport opens a descriptor of its own, which it
  // also needs for the urgent byte that asks for the window.
  auto* client = new uv_tcp_t;
  uv_tcp_init(self.loop_, client);
  int fd = -1;
  if (uv_accept(listener, reinterpret_cast<uv_stream_t*>(client)) == 0) {
    uv_os_fd_t own = -1;
    // The duplicate keeps the connection open when libuv's own handle is closed below. If the
    // accept or the duplication fails, fd stays -1.
    if (uv_fileno(reinterpret_cast<uv_handle_t*>(client), &own) == 0) fd = fcntl(own, F_DUPFD_CLOEXEC, 0);
  }
  uv_close(reinterpret_cast<uv_handle_t*>(client),
           [](uv_handle_t* handle) { delete reinterpret_cast<uv_tcp_t*>(handle); });
  if (fd < 0) {
    self.admitter_.log("rlogin: accepting a call: no descriptor for it");
    return;
  }
  self.take(fd, peer_address_of_socket(fd), peer_name_of_socket(fd));
}

void RloginServer::take(int fd, const std::string& address, const std::string& peer) {
  // RloginEvents is a private base, so the conversion has to be made here, inside the class, and
  // not within make_unique.
  RloginEvents& events = *this;
  auto transport = std::make_unique<RloginTransport>(loop_, events);
  if (int opened = transport->open(fd); opened != 0) {
    ::close(fd);
    admitter_.log("rlogin: taking a call from " + peer + ": " + uv_strerror(opened));
    say_farewell(loop_, std::make_unique<CallerConnection>(std::move(transport)), "");
    return;
  }
  PreLoginTicket place = admitter_.take_place(address, "rlogin " + peer);
  if (!place.holds_place()) {  // logged by the pool
    say_farewell(loop_, std::make_unique<CallerConnection>(std::move(transport)), error_reply(place.refusal()));
    return;
  }
  auto* call = new Call;
  call->server = this;
  call->transport = std::move(transport);
  call->address = address;
  call->peer = peer;
  call->place = std::move(place);
  call->place.on_give_way([this, call] {
    log(*call, "ended to make room in the full login pool");
    end(*call, kGivenWayText);
  });
  calls_.insert(call);
  uv_timer_init(loop_, &call->deadline);
  call->deadline.data = call;
  uv_timer_start(
      &call->deadline,
      [](uv_timer_t* timer) {
        Call& late = *static_cast<Call*>(timer->data);
        const int seconds = late.server->options_.handshake_seconds;
        late.server->log(late, "no handshake within " + std::to_string(seconds) + " seconds");
        late.server->end(late, kLateText);
      },
      static_cast<uint64_t>(options_.handshake_seconds) * 1000, 0);
  call->transport->begin();
}

RloginServer::Call* RloginServer::call_of(RloginTransport& transport) {
  for (Call* call : calls_) {
    if (call->transport.get() == &transport) return call;
  }
  return nullptr;
}

void RloginServer::log(const Call& call, const std::string& line) {
  admitter_.log("rlogin: call from " + call.peer + ": " + line);
}

void RloginServer::handshake_read(RloginTransport& transport) {
  Call* call = call_of(transport);
  if (call == nullptr) return;
  // The deadline covers the handshake alone, not the time the judging takes.
  uv_timer_stop(&call->deadline);
  call->place.heard();
  const RloginHandshake& handshake = transport.handshake();
  const std::string line = handover_line(handshake.server_user(), handshake.client_user());
  try {
    call->ticket = admitter_.login_checker().check(line, std::string(), call->address,
                                                   [this, call](const LoginVerdict& verdict) {
                                                     // The check is over, so its ticket is cleared before
                                                     // judged runs, or end would cancel a finished one.
                                                     call->ticket = 0;
                                                     judged(*call, verdict);
                                                   });
  } catch (const AccountError& error) {
    log(*call, error.what());
    end(*call, kFailedText);
  }
}

void RloginServer::handshake_broken(RloginTransport& transport, std::string_view why) {
  Call* call = call_of(transport);
  if (call == nullptr) return;
  uv_timer_stop(&call->deadline);
  log(*call, "no rlogin handshake: " + std::string(why));
  // Judged as an empty hand-over: refused, and counted against the address.
  try {
    // The line holds nothing but the mark. The verdict is ignored, as the caller is told of a
    // broken handshake in any case.
    call->ticket = admitter_.login_checker().check(std::string(1, kHandoverMark), std::string(), call->address,
                                                   [this, call](const LoginVerdict&) {
                                                     call->ticket = 0;
                                                     end(*call, kBrokenText);
                                                   });
  } catch (const AccountError& error) {
    log(*call, error.what());
    end(*call, kBrokenText);
  }
}

void RloginServer::call_gone(RloginTransport& transport, std::string_view why) {
  Call* call = call_of(transport);
  if (call == nullptr) return;
  log(*call, "the caller " + std::string(why) + " before the login");
  end(*call, "");
}

void RloginServer::judged(Call& call, const LoginVerdict& verdict) {
  using Outcome = LoginVerdict::Outcome;
  switch (verdict.outcome) {
    case Outcome::kAccepted: {
      log(call, verdict.account->name + " handed over");
      // Accepting comes first, while the transport is still here. The move then leaves it empty,
      // so the end below sends no farewell and just clears up the Call.
      call.transport->accept();
      Admission admission;
      admission.account = verdict.account;
      admitter_.admit(std::move(call.transport), admission, std::move(call.place));
      end(call, "");
      return;
    }
    case Outcome::kAddressHeld:
      log(call, "a hand-over refused unseen: logins from this address are held");
      end(call, kHeldText);
      return;
    case Outcome::kFailed:
      log(call, verdict.error);
      end(call, kFailedText);
      return;
    // Both get the same words, so the reply does not tell the two outcomes apart.
    case Outcome::kWrong:
    case Outcome::kAccountHeld:
      end(call, kRefusedText);
      return;
  }
}

void RloginServer::end(Call& call, std::string_view text) {
  // The checker's callback holds a pointer to this Call, so a check still under way is cancelled
  // before the Call goes.
  if (call.ticket != 0) admitter_.login_checker().cancel(call.ticket);
  call.ticket = 0;
  if (call.transport) say_farewell(loop_, std::make_unique<CallerConnection>(std::move(call.transport)), text);
  if (calls_.erase(&call) == 0) return;  // ended already
  uv_timer_stop(&call.deadline);
  // The timer lies inside the Call, so the Call is freed only in the close callback. The loop runs
  // that later, which keeps the reference valid until the callers of end have returned.
  uv_close(reinterpret_cast<uv_handle_t*>(&call.deadline),
           [](uv_handle_t* handle) { delete static_cast<Call*>(handle->data); });
}

void RloginServer::stop() {
  listener_.close();
  // end erases from calls_, which would invalidate the iterator of a loop over the set itself, so
  // a copy is walked.
  std::vector<Call*> calls(calls_.begin(), calls_.end());
  for (Call* call : calls) end(*call, "");
}

}  // namespace host
