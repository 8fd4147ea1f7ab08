// The login pool: every caller who is logging in, before any node is
// taken, each in a LoginSession (host/caller/login_session.h).
//
//   LoginPool pool(loop, settings, accounts, checker, listener);
//   PreLoginTicket ticket = pool.take_place(address, who, PlaceKind::kLogin);  // at the accept
//   pool.admit(std::move(connection), admission, std::move(ticket));  // or refused in one line
//   // -> listener.logged_in(std::move(connection), result, peer_name)
//   // -> listener.login_left() once a login has gone (the pool may be empty)
//   pool.shut_down_all("The host is going down. Goodbye.");
//
// Bounds. At most `total` connections log in at once (32), at most
// `per_address` of them from one address (3; IPv6 counts by /64, as
// address_key() in host/accounts/login_checker.h keys it), and each has
// `deadline_seconds` (90) to log in, not moved by keys. The bounds count
// every connection from its accept, on every way in: its place
// (host/caller/login_places.h) is taken by take_place() and held through
// the way in's own handshake, then moved into its login by admit(); the
// place is free once the login has ended (on a node or not). A connection
// past these bounds is told so in one line and closed
// (host/caller/farewell.h), or closed at once by a way in that cannot tell
// it; when the pool is full, a newcomer first takes the place of the
// connection that has been silent longest if that one has had no byte (a
// login: no key) for kSilentLoginMs (10 seconds), so idle sockets never
// keep a real caller out. Guessing and new accounts are limited by the
// LoginChecker.
//
// Every way in (telnet, SSH, the browser terminal) admits its callers here;
// the pool knows nothing of them, nor of the nodes: the listener puts each
// caller who has logged in on a node, and says who is on one already.
#ifndef TALVO_HOST_CALLER_LOGIN_POOL_H_
#define TALVO_HOST_CALLER_LOGIN_POOL_H_

#include <uv.h>

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/accounts/account_store.h"
#include "host/accounts/login_checker.h"
#include "host/caller/caller_admission.h"
#include "host/caller/caller_connection.h"
#include "host/caller/login_places.h"
#include "host/caller/login_session.h"

namespace host {

struct LoginPoolSettings {
  int total = 32;             // connections logging in at once
  int per_address = 3;        // of them from one address; 0: no limit
  int deadline_seconds = 90;  // to log in
  bool registration_open = true;
  bool one_key = true;  // the host's Y/N and charset questions take one key
  std::shared_ptr<const BoardFace> face = std::make_shared<const BoardFace>();  // the greeting, the screens
};

// Where the callers who have logged in go: the nodes.
class LoginPoolListener {
 public:
  virtual ~LoginPoolListener() = default;
  // The node `account` is on, if any.
  virtual std::optional<SeatedNode> node_of(const Account& account) = 0;
  // The caller has logged in; the listener takes the connection on.
  virtual void logged_in(std::unique_ptr<CallerConnection> connection, const LoginResult& result,
                         const std::string& peer_name) = 0;
  // A login has ended and gone.
  virtual void login_left() = 0;
};

class LoginPool : private LoginHost {
 public:
  static constexpr int kSilentLoginMs = static_cast<int>(LoginPlaces::kSilentMs);

  LoginPool(uv_loop_t* loop, const LoginPoolSettings& settings, AccountStore& accounts, LoginChecker& checker,
            LoginPoolListener& listener);
  ~LoginPool() override;
  LoginPool(const LoginPool&) = delete;
  LoginPool& operator=(const LoginPool&) = delete;

  // A place for a connection from `address` just accepted (`who` names it
  // in the log); a refused ticket holds none.
  PreLoginTicket take_place(const std::string& address, const std::string& who, PlaceKind kind) {
    return places_->take(address, who, kind);
  }
  // The relayed place of a trusted proxy's connection becomes the place of
  // its caller (host/caller/login_places.h); false when refused.
  bool relay_place(PreLoginTicket& ticket, const std::string& address, const std::string& who, PlaceKind kind) {
    return places_->relay(ticket, address, who, kind);
  }
  // Begins the caller's login in the place of `ticket`, or in one taken
  // now, or tells the caller why not and hangs up.
  void admit(std::unique_ptr<CallerConnection> connection, const Admission& admission, PreLoginTicket ticket);
  // Ends every login with `why` told to the caller.
  void shut_down_all(std::string_view why);
  bool empty() const { return logins_.empty(); }
  size_t size() const { return logins_.size(); }

  // How the sysop's log names the caller of `connection`.
  static std::string log_name(const CallerConnection& connection);

 private:
  struct Login {
    std::unique_ptr<LoginSession> session;
    PreLoginTicket ticket;
  };

  // LoginHost
  AccountStore& accounts() override { return accounts_; }
  LoginChecker& login_checker() override { return checker_; }
  std::optional<SeatedNode> node_of(const Account& account) override { return listener_.node_of(account); }
  void log(std::string_view line) override;
  void logged_in(LoginSession& login, std::unique_ptr<CallerConnection> connection,
                 const LoginResult& result) override;
  void login_finished(LoginSession& login) override;

  uv_loop_t* loop_;
  const LoginPoolSettings settings_;
  AccountStore& accounts_;
  LoginChecker& checker_;
  LoginPoolListener& listener_;
  std::shared_ptr<LoginPlaces> places_;
  std::list<Login> logins_;
};

}  // namespace host

#endif  // TALVO_HOST_CALLER_LOGIN_POOL_H_
