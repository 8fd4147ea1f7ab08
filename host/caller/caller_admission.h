// How the ways in other than telnet (host/ssh/, host/web/, host/rlogin/)
// hand their callers to `serve`: as a CallerTransport
// (host/caller/caller_transport.h) put into the same login pool, limits and
// node pool as telnet's callers.
//
//   // at the accept, before the protocol's own handshake:
//   PreLoginTicket ticket = admitter.take_place(address, "ssh " + peer);
//   if (!ticket.holds_place()) { close at once; return; }   // logged already
//   ticket.on_give_way([&] { end the connection; });        // if it may be ended for a newcomer
//   ticket.heard();                                         // on each byte from the caller
//   // once the handshake is done:
//   admitter.admit(std::move(transport), Admission{.account = checked}, std::move(ticket));
//
// The place. Every connection counts against the login pool's bounds from
// its accept (host/caller/login_places.h): take_place() checks the host's
// reserve of descriptors (host/caller/descriptor_reserve.h) and the pool's
// bounds, and the ticket holds the place through the way in's handshake
// (SSH's key exchange and password, the browser's HTTP up to the
// WebSocket); admit() moves it into the login, and it is given back when
// the login ends or the connection closes first. A refused ticket says in
// refusal() the line to tell the caller where the protocol can. admit()
// without a ticket (or with one whose place was taken for a newcomer)
// takes a place there and then, or tells the caller why not.
//
// Behind a trusted proxy (host/caller/trusted_proxies.h) the place is
// taken at the accept as a relayed one (PlaceKind::kRelayed: counted in the
// pool's total, for no address), and relay_place() makes it the caller's
// once the proxy has said whom it relays; the transport then gives that
// caller's address and name.
//
// `account`: the transport has checked the caller's password already (SSH
// password authentication, through login_checker(), with the same delays
// and holds as the login dialog); the caller then answers only the terminal
// questions. Without it the caller logs in through the dialog. With
// `fixed_terminal` (the browser terminal: ANSI and UTF-8) nothing about the
// terminal is asked.
#ifndef TALVO_HOST_CALLER_CALLER_ADMISSION_H_
#define TALVO_HOST_CALLER_CALLER_ADMISSION_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/accounts/account_store.h"
#include "host/accounts/login_checker.h"
#include "host/caller/caller_transport.h"
#include "host/caller/login_places.h"

namespace host {

struct Admission {
  std::optional<Account> account;
  bool fixed_terminal = false;
};

class CallerAdmitter {
 public:
  virtual ~CallerAdmitter() = default;
  // A place for a connection from `address` just accepted; `who` names it
  // in the log ("ssh 192.0.2.7:51000").
  virtual PreLoginTicket take_place(const std::string& address, const std::string& who, PlaceKind kind) = 0;
  PreLoginTicket take_place(const std::string& address, const std::string& who) {
    return take_place(address, who, PlaceKind::kLogin);
  }
  // False (logged, and the place given back) when the caller's address
  // holds as many places of `kind` as it may.
  virtual bool relay_place(PreLoginTicket& ticket, const std::string& address, const std::string& who,
                           PlaceKind kind) = 0;
  virtual void admit(std::unique_ptr<CallerTransport> transport, const Admission& admission,
                     PreLoginTicket ticket) = 0;
  // Without a place taken at the accept.
  void admit(std::unique_ptr<CallerTransport> transport, const Admission& admission) {
    admit(std::move(transport), admission, PreLoginTicket());
  }
  virtual LoginChecker& login_checker() = 0;
  virtual void log(std::string_view line) = 0;
};

}  // namespace host

#endif  // TALVO_HOST_CALLER_CALLER_ADMISSION_H_
