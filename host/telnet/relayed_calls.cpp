/*
 * Keeps each relayed call in a heap record until its wait ends, by the header's outcome, the
 * timer, the pool's give-way or close_all(). Every one of these goes through end_wait(), which
 * takes the record out of the set, stops the timer and the read, and hands back the transport and
 * its ticket. The transport then goes to the admitter or to hang_up().
 */
#include "host/telnet/relayed_calls.h"

#include <vector>

#include "host/caller/farewell.h"

namespace host {

RelayedCalls::RelayedCalls(uv_loop_t* loop, CallerAdmitter& admitter, int header_seconds)
    : loop_(loop), admitter_(admitter), header_seconds_(header_seconds) {}

void RelayedCalls::wait(std::unique_ptr<StreamTransport> transport, PreLoginTicket ticket) {
  auto* waiting = new Waiting{.owner = this, .transport = std::move(transport), .ticket = std::move(ticket)};
  waiting_.insert(waiting);
  uv_timer_init(loop_, &waiting->timer);
  waiting->timer.data = waiting;
  // In milliseconds, so 10 seconds become 10000; the repeat of 0 makes it fire once.
  uv_timer_start(&waiting->timer, on_timer, static_cast<uint64_t>(header_seconds_) * 1000, 0);
  // The pool logs that the place went to a newcomer.
  waiting->ticket.on_give_way([this, waiting] {
    PreLoginTicket gone;
    hang_up(end_wait(waiting, gone));
  });
  // Comes last: end_wait() closes the timer, so the timer must be initialised before an outcome
  // can arrive.
  waiting->transport->read_proxy_header(
      [this, waiting](const ProxyHeaderOutcome& outcome) { header_read(waiting, outcome); });
}

void RelayedCalls::on_timer(uv_timer_t* timer) {
  auto* waiting = static_cast<Waiting*>(timer->data);
  RelayedCalls& self = *waiting->owner;
  PreLoginTicket ticket;
  std::unique_ptr<StreamTransport> transport = self.end_wait(waiting, ticket);
  self.admitter_.log("refused a call from " + transport->peer_name() + ": no PROXY header within " +
                     std::to_string(self.header_seconds_) + " seconds");
  self.hang_up(std::move(transport));
}

void RelayedCalls::header_read(Waiting* waiting, const ProxyHeaderOutcome& outcome) {
  PreLoginTicket ticket;
  std::unique_ptr<StreamTransport> transport = end_wait(waiting, ticket);
  if (outcome.kind == ProxyHeaderOutcome::Kind::kHungUp) {
    hang_up(std::move(transport));
    return;
  }
  if (outcome.kind != ProxyHeaderOutcome::Kind::kHeader) {
    admitter_.log("refused a call from " + transport->peer_name() + ": " + outcome.reason);
    hang_up(std::move(transport));
    return;
  }
  // A LOCAL header (the proxy's own connection) leaves the proxy the caller.
  const ProxyHeaderResult& header = outcome.header;
  if (!header.source_address.empty()) {
    transport->relayed_caller(header.source_address,
                              header.source_address + ":" + std::to_string(header.source_port));
  }
  // Needs relayed_caller() to have run first: for a header that names a caller, the address and
  // name passed here are then that caller's, not the proxy's.
  if (!admitter_.relay_place(ticket, transport->peer_address(), transport->peer_name(), PlaceKind::kLogin)) {
    hang_up(std::move(transport), LoginPlaces::kAddressFullText);
    return;
  }
  admitter_.admit(std::move(transport), Admission{}, std::move(ticket));
}

std::unique_ptr<StreamTransport> RelayedCalls::end_wait(Waiting* waiting, PreLoginTicket& ticket) {
  waiting_.erase(waiting);
  std::unique_ptr<StreamTransport> transport = std::move(waiting->transport);
  ticket = std::move(waiting->ticket);
  transport->stop_reading_proxy_header();
  // uv_close() finishes on a later turn of the loop and libuv uses the timer until then, so the
  // record is deleted in the callback.
  uv_close(reinterpret_cast<uv_handle_t*>(&waiting->timer),
           [](uv_handle_t* handle) { delete static_cast<Waiting*>(handle->data); });
  return transport;
}

void RelayedCalls::hang_up(std::unique_ptr<StreamTransport> transport, std::string_view text) {
  say_farewell(loop_, std::make_unique<CallerConnection>(std::move(transport)), text);
}

void RelayedCalls::close_all() {
  // A copy, because end_wait() erases from waiting_ and would invalidate the iterator of a loop
  // over the set itself.
  std::vector<Waiting*> waiting(waiting_.begin(), waiting_.end());
  for (Waiting* each : waiting) {
    PreLoginTicket ticket;
    hang_up(end_wait(each, ticket));
  }
}

}  // namespace host
