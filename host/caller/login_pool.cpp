/*
 * Takes connections into the login phase and keeps each session together with the ticket for its
 * place until that session reports its end. Admission first makes sure of a place, then builds the
 * session, ties the ticket to it, stores both and starts the dialog last. A connection that gets
 * no place receives a farewell line and no session. A successful login passes its connection
 * straight through to the listener.
 */
#include "host/caller/login_pool.h"

#include "host/caller/farewell.h"
#include "host/log/log.h"

namespace host {
namespace {

constexpr const char* kSilentGoodbye = "Too many callers are logging in, and you typed nothing. Goodbye.";

}  // namespace

LoginPool::LoginPool(uv_loop_t* loop, const LoginPoolSettings& settings, AccountStore& accounts,
                     LoginChecker& checker, LoginPoolListener& listener)
    : loop_(loop),
      settings_(settings),
      accounts_(accounts),
      checker_(checker),
      listener_(listener),
      places_(LoginPlaces::create(loop, {.total = settings.total, .per_address = settings.per_address},
                                  [](std::string_view line) { log_info(line); })) {}

LoginPool::~LoginPool() = default;

std::string LoginPool::log_name(const CallerConnection& connection) {
  return connection.peer_name().empty() ? "here" : connection.peer_name();
}

void LoginPool::admit(std::unique_ptr<CallerConnection> connection, const Admission& admission,
                      PreLoginTicket ticket) {
  const std::string who = log_name(*connection);
  if (!ticket.holds_place()) {
    ticket = places_->take(connection->address(), who);
    if (!ticket.holds_place()) {
      say_farewell(loop_, std::move(connection), ticket.refusal());
      return;
    }
  }
  // A held place can still be refused at this step. That refusal uses the fixed per-address text,
  // while one from take() brings its own wording in the ticket.
  if (!places_->settle(ticket, who)) {
    say_farewell(loop_, std::move(connection), LoginPlaces::kAddressFullText);
    return;
  }
  log("a call from " + who);
  LoginSettings settings;
  settings.registration_open = settings_.registration_open;
  settings.deadline_seconds = settings_.deadline_seconds;
  settings.one_key = settings_.one_key;
  settings.face = settings_.face;
  LoginHost& host = *this;
  auto session = std::make_unique<LoginSession>(loop_, host, settings, std::move(connection));
  // The raw pointer outlives the move below, because moving a unique_ptr leaves the session object
  // where it is.
  LoginSession* login = session.get();
  // From here the login's own clock says how long its caller has been silent.
  ticket.on_give_way([login] { login->shut_down(kSilentGoodbye); }, [login] { return login->last_key_ms(); });
  // Members are destroyed in reverse order, so the ticket and its two callbacks go before the
  // session they point to. Keep the ticket declared last.
  logins_.push_back(Login{.session = std::move(session), .ticket = std::move(ticket)});
  if (admission.fixed_terminal) login->fix_terminal(true, true);
  if (admission.account) {
    login->begin_logged_in(*admission.account);
  } else {
    login->begin();
  }
}

void LoginPool::shut_down_all(std::string_view why) {
  // Ending a login does not erase its entry here: login_finished() comes later from a uv_close
  // callback, so the list stays unchanged during this loop.
  for (auto& login : logins_) login.session->shut_down(why);
}

void LoginPool::log(std::string_view line) { log_info(line); }

void LoginPool::logged_in(LoginSession& login, std::unique_ptr<CallerConnection> connection,
                          const LoginResult& result) {
  listener_.logged_in(std::move(connection), result, login.peer_name());
}

void LoginPool::login_finished(LoginSession& login) {
  // This destroys the session, so `login` dangles afterwards. The listener is told last, when
  // empty() and size() already leave it out.
  logins_.remove_if([&](const Login& each) { return each.session.get() == &login; });
  listener_.login_left();
}

}  // namespace host
