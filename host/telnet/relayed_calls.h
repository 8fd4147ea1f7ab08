// The telnet calls that a trusted proxy relays (host/caller/
// trusted_proxies.h), while their PROXY header is read: nothing is sent to
// one until its header has come, within `header_seconds`. The caller the
// header names is then the call's for everything (its address and name,
// host/telnet/stream_transport.h), and the call goes to the login pool in
// its place, made that caller's (CallerAdmitter::relay_place(); past the
// address's bounds the caller is told so and hung up). A header that is
// malformed or late is logged and the connection hung up without a word; a
// proxy that hangs up before a byte (a health check) is not logged.
//
//   RelayedCalls relayed(loop, admitter, 10);
//   // accepted from a trusted proxy, its place taken as PlaceKind::kRelayed:
//   relayed.wait(std::move(transport), std::move(ticket));
//   relayed.close_all();   // stopping: those still waiting are hung up
#ifndef TALVO_HOST_TELNET_RELAYED_CALLS_H_
#define TALVO_HOST_TELNET_RELAYED_CALLS_H_

#include <uv.h>

#include <memory>
#include <set>

#include "host/caller/caller_admission.h"
#include "host/caller/login_places.h"
#include "host/caller/proxy_header_wait.h"
#include "host/telnet/stream_transport.h"

namespace host {

class RelayedCalls {
 public:
  RelayedCalls(uv_loop_t* loop, CallerAdmitter& admitter, int header_seconds);
  ~RelayedCalls() { close_all(); }
  RelayedCalls(const RelayedCalls&) = delete;
  RelayedCalls& operator=(const RelayedCalls&) = delete;

  void wait(std::unique_ptr<StreamTransport> transport, PreLoginTicket ticket);
  void close_all();

 private:
  // One call while its header is read; frees itself once its timer has
  // closed (which may be after the RelayedCalls has gone).
  struct Waiting {
    RelayedCalls* owner;
    std::unique_ptr<StreamTransport> transport;
    PreLoginTicket ticket;
    uv_timer_t timer{};
  };

  static void on_timer(uv_timer_t* timer);
  void header_read(Waiting* waiting, const ProxyHeaderOutcome& outcome);
  // The wait is over: the call and its place, for what comes next.
  std::unique_ptr<StreamTransport> end_wait(Waiting* waiting, PreLoginTicket& ticket);
  void hang_up(std::unique_ptr<StreamTransport> transport, std::string_view text = "");

  uv_loop_t* loop_;
  CallerAdmitter& admitter_;
  int header_seconds_;
  std::set<Waiting*> waiting_;
};

}  // namespace host

#endif  // TALVO_HOST_TELNET_RELAYED_CALLS_H_
