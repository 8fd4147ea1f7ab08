// The one check of a caller's name and password, for every way in (telnet's
// login dialog, SSH's password authentication, the browser's): the slow
// hash off the event loop, and the limits on guessing and on new accounts,
// kept in the accounts database so that they hold across connections and
// restarts of the host.
//
//   LoginChecker checker(loop, accounts, LoginLimits{}, log);
//   uint64_t ticket = checker.check("Ann", std::move(password), "203.0.113.7",
//                                   [](const LoginVerdict& verdict) { ... });
//   checker.cancel(ticket);    // the caller went first: no answer comes
//
// Guessing. Every wrong password (or unknown name) adds one to a tally of
// the account's name and one to a tally of the caller's address (IPv6: its
// /64), also when the caller hangs up before the answer. An answer, right
// or wrong, comes no sooner than
//   1 s * 2^(the larger of the two tallies), at most 16 s
// after the password was given: the delay is chosen before the password is
// looked at, so its length says nothing about whether it was right. At 10,
// the account (or the address) is held for 15 minutes, with a line in the
// log: every password is then refused unseen with kAccountHeld (or
// kAddressHeld) after 1 s, and a further wrong one after the hold holds it
// again. A tally is forgotten an hour after its last wrong password; a
// right password forgets the account's (not the address's).
// `vindel-host user unlock NAME` lifts an account's hold. Guesses at once
// are bounded by the login pool's limit per address.
//
// An unknown name is checked against a stand-in hash so that it takes as
// long as a known one, and gets the same kWrong.
//
// New accounts: at most 3 per address in an hour (counted from the first
// of them); may_register() says whether one more may be made now.
//
// The hashes. At most LoginLimits::hashes_at_once hashes (each argon2id
// takes its full memory, 64 MiB, while it runs) are worked on at once;
// the others wait their turn in order (password_slots.h). A check
// cancelled while it waits is dropped unhashed, and so not counted: its
// caller learned nothing from it.
//
// All figures are LoginLimits, given by the host's options.
#ifndef TALVO_HOST_ACCOUNTS_LOGIN_CHECKER_H_
#define TALVO_HOST_ACCOUNTS_LOGIN_CHECKER_H_

#include <uv.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "host/accounts/account_store.h"
#include "host/accounts/password_slots.h"

namespace host {

struct LoginLimits {
  int minimum_answer_ms = 1000;
  int longest_answer_ms = 16000;
  int hold_after_failures = 10;
  int hold_seconds = 15 * 60;
  int forget_after_seconds = 60 * 60;
  int registrations_per_hour = 3;  // per address
  int hashes_at_once = PasswordSlots::kDefaultLimit;
};

struct LoginVerdict {
  enum class Outcome { kAccepted, kWrong, kAccountHeld, kAddressHeld, kFailed };
  Outcome outcome = Outcome::kWrong;
  std::optional<Account> account;  // with kAccepted
  std::string error;               // with kFailed: what went wrong (the database)
};

// The key an address is counted under: IPv4 as it is (also when mapped into
// IPv6), IPv6 as its /64 prefix, anything else as it is.
std::string address_key(std::string_view address);

// The tally as it stands at `now`: forgotten after `forget_after_seconds`
// without a new event.
LoginTally current_tally(const LoginTally& stored, int64_t now, const LoginLimits& limits);
// The time an answer takes after `failures` counted wrong passwords.
int answer_delay_ms(int failures, const LoginLimits& limits);

class LoginChecker {
 public:
  using Answer = std::function<void(const LoginVerdict&)>;
  using MadeAnswer = std::function<void(std::optional<Account> account, const std::string& error)>;
  using Log = std::function<void(std::string_view)>;

  LoginChecker(uv_loop_t* loop, AccountStore& accounts, LoginLimits limits, Log log);
  ~LoginChecker();
  LoginChecker(const LoginChecker&) = delete;
  LoginChecker& operator=(const LoginChecker&) = delete;

  const LoginLimits& limits() const { return limits_; }

  // The password is wiped once checked. Throws AccountError when the
  // database fails before the check begins. Returns the ticket to cancel.
  uint64_t check(std::string_view name, std::string password, std::string_view address, Answer answer);
  // True when the address may make one more account now.
  bool may_register(std::string_view address);
  // Counts the new account against the address, hashes the password and
  // adds the account; the answer has nullopt when the name was taken
  // meanwhile, or an error.
  uint64_t make_account(std::string_view name, std::string password, std::string_view address, MadeAnswer answer);
  // No answer comes for the ticket; its work is dropped when done.
  void cancel(uint64_t ticket);
  // Cancels everything (the host is going down).
  void cancel_all();

 private:
  struct Job;
  uint64_t start(std::unique_ptr<Job> job, int delay_ms);
  // Hashes the job on the pool once a slot is free.
  void queue_work(Job& job);
  static void on_work(uv_work_t* work);
  static void on_work_done(uv_work_t* work, int status);
  static void on_timer(uv_timer_t* timer);
  void maybe_answer(Job& job);
  void finish(Job& job);
  void count(Job& job);

  uv_loop_t* loop_;
  AccountStore& accounts_;
  LoginLimits limits_;
  Log log_;
  uint64_t next_ticket_ = 1;
  std::map<uint64_t, Job*> jobs_;
  PasswordSlots slots_;
};

}  // namespace host

#endif  // TALVO_HOST_ACCOUNTS_LOGIN_CHECKER_H_
