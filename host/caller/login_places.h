// The places of the connections logging in, on every way in, from the
// accept of each connection to the end of its login: the bounds of the
// login pool (host/caller/login_pool.h) as one book, and the ticket that a
// connection holds its place by.
//
//   PreLoginTicket ticket = places->take("192.0.2.7", "ssh 192.0.2.7:51000");
//   if (!ticket.holds_place()) { close at once (or tell ticket.refusal()) }
//   ticket.on_give_way([&] { connection.close(); });   // may be ended for a newcomer
//   ticket.heard();                  // a byte came from the caller
//   ...                              // the handshake of the way in
//   admitter.admit(std::move(transport), admission, std::move(ticket));
//   // the login holds it now; the place is free when the ticket goes
//
// Bounds. At most `total` places are held at once, at most `per_address`
// of them for logins from one address (IPv6 counts by /64, as
// address_key() in host/accounts/login_checker.h keys it). A place past
// `per_address` is refused; when all `total` are held, the newcomer takes
// the place of the one whose caller has been silent longest, if that has
// been silent for kSilentMs (10 seconds) and its holder said how to end it
// (on_give_way), else it is refused.
//
// Provisional places. A browser's connection, before its first request,
// may be a login (the WebSocket) or one of the fetches of the page, which
// a browser makes on up to kBrowserConnections at once: its place is
// provisional, refused only once the address holds per_address +
// kBrowserConnections places of any kind. The connection gives it back
// when it proves to be a fetch, or settles it when it proves to be a login
// (settle(): within per_address logins, else refused). So idle sockets never keep a real caller out, and
// while there is room a caller from another address always gets a place.
// Each refusal is logged, at most once a minute for each kind
// (host/caller/refusal_log.h); each place taken for a newcomer is logged.
//
// Relayed places. A connection from a trusted proxy (host/caller/
// trusted_proxies.h) speaks for a caller it has not named yet (the PROXY
// header, a request's X-Forwarded-For): its place counts in the total but
// for no address, since the proxy's is every caller's, until relay() makes
// it the place of the caller's address, within that address's bounds.
//
// Silence. A place is heard at its taking and at each heard(); a holder
// that keeps its own clock (the login: its caller's last key) gives it to
// on_give_way() instead.
//
// A ticket is RAII: it gives its place back when it goes, when released,
// and when moved from. A place taken for a newcomer is free at that moment;
// its ticket then holds nothing, and its holder is being ended. Tickets may
// outlive the book (a connection that closes after the host's pool is
// gone): they then hold nothing.
#ifndef TALVO_HOST_CALLER_LOGIN_PLACES_H_
#define TALVO_HOST_CALLER_LOGIN_PLACES_H_

#include <uv.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/caller/refusal_log.h"

namespace host {

class LoginPlaces;

class PreLoginTicket {
 public:
  // Holds no place, refuses nothing.
  PreLoginTicket() = default;
  // Holds no place: a refusal by the host before the pool (too few
  // descriptors), with the line to tell the caller.
  static PreLoginTicket refused(std::string_view refusal);
  PreLoginTicket(PreLoginTicket&& other) noexcept;
  PreLoginTicket& operator=(PreLoginTicket&& other) noexcept;
  PreLoginTicket(const PreLoginTicket&) = delete;
  PreLoginTicket& operator=(const PreLoginTicket&) = delete;
  ~PreLoginTicket() { release(); }

  // True while the place is the ticket's: not given back, nor taken for a
  // newcomer.
  bool holds_place() const;
  // Why none was given, one line for the caller ("\r\n...\r\n"); "" for a
  // ticket that was given one.
  std::string_view refusal() const { return refusal_; }

  // The caller was heard (a byte came): the place is not silent now.
  void heard();
  // How the book ends the holder's connection to make room for a newcomer
  // (at once or soon; the place is free from the call on). `last_heard_ms`,
  // when given, says when the caller was last heard (loop time), in place
  // of heard(). Without a give_way the place is never taken.
  void on_give_way(std::function<void()> give_way, std::function<uint64_t()> last_heard_ms = {});
  // Gives the place back (nothing when it holds none).
  void release();

 private:
  friend class LoginPlaces;
  PreLoginTicket(std::weak_ptr<LoginPlaces> book, uint64_t id) : book_(std::move(book)), id_(id) {}

  std::weak_ptr<LoginPlaces> book_;
  uint64_t id_ = 0;
  std::string_view refusal_;
};

enum class PlaceKind {
  kLogin,        // a caller in its way in's handshake or logging in
  kProvisional,  // a browser's connection before its first request
  kRelayed,      // a trusted proxy's connection before it names its caller
};

struct LoginPlacesSettings {
  int total = 32;
  int per_address = 3;  // 0: no limit
};

class LoginPlaces : public std::enable_shared_from_this<LoginPlaces> {
 public:
  static constexpr uint64_t kSilentMs = 10000;
  static constexpr int kBrowserConnections = 6;
  static constexpr std::string_view kPoolFullText =
      "\r\nToo many callers are logging in. Please call again in a minute.\r\n";
  static constexpr std::string_view kAddressFullText =
      "\r\nToo many calls from your address at once. Please call again later.\r\n";

  // `log` is the sysop's log.
  static std::shared_ptr<LoginPlaces> create(uv_loop_t* loop, const LoginPlacesSettings& settings,
                                             std::function<void(std::string_view)> log);
  LoginPlaces(const LoginPlaces&) = delete;
  LoginPlaces& operator=(const LoginPlaces&) = delete;

  // A place for a caller from `address` (`who` names the connection in the
  // log, e.g. "ssh 192.0.2.7:51000"), or a refusal.
  PreLoginTicket take(const std::string& address, const std::string& who, PlaceKind kind = PlaceKind::kLogin);
  // Makes the ticket's place a login's: false (logged, and the place given
  // back) when its address has per_address logins already. True for a
  // ticket whose place is a login's already, or that holds none.
  bool settle(PreLoginTicket& ticket, const std::string& who);
  // Makes the ticket's relayed place one of `kind` for a caller from
  // `address` (`who` names it from now on): false (logged, and the place
  // given back) when the address holds as many as take() allows. True for
  // a ticket whose place is no relayed one, or that holds none.
  bool relay(PreLoginTicket& ticket, const std::string& address, const std::string& who, PlaceKind kind);
  size_t size() const { return places_.size(); }

 private:
  friend class PreLoginTicket;
  struct Place {
    std::string key;  // address_key() of the address
    std::string who;
    PlaceKind kind = PlaceKind::kLogin;
    uint64_t heard_ms = 0;
    std::function<uint64_t()> last_heard_ms;
    std::function<void()> give_way;
  };

  LoginPlaces(uv_loop_t* loop, const LoginPlacesSettings& settings, std::function<void(std::string_view)> log);
  // Ends the holder of the place silent longest, if it may be ended; true
  // when its place is free.
  bool make_room();
  Place* find(uint64_t id);
  // The places of `key`: those of `kind`, or all (relayed ones are no
  // address's).
  int count(const std::string& key, std::optional<PlaceKind> kind) const;
  // Whether a place of `kind` for `key` would be past per_address (then
  // logged, naming `who`).
  bool address_full(const std::string& key, const std::string& who, PlaceKind kind);
  // The ticket's place in this book, or null.
  Place* place_of(const PreLoginTicket& ticket);
  void refuse_address(const std::string& who, int held, PlaceKind kind);
  void release(uint64_t id) { places_.erase(id); }

  uv_loop_t* loop_;
  const LoginPlacesSettings settings_;
  std::function<void(std::string_view)> log_;
  std::map<uint64_t, Place> places_;  // by ticket
  uint64_t next_id_ = 1;
  RefusalLog address_full_;
  RefusalLog pool_full_;
};

}  // namespace host

#endif  // TALVO_HOST_CALLER_LOGIN_PLACES_H_
