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
// Guessing. A password is counted as wrong before its hash is checked:
// one more in the tally of the account's name and in that of the caller's
// address (IPv6: its /64), both in one step in the accounts database. When
// the check ends a right password is taken back from both tallies, and
// forgets the account's (not the address's); a wrong one stays counted,
// also when the caller has hung up before the answer. An answer, right or
// wrong, comes no sooner than
//   1 s * 2^(the larger of the two tallies' checked wrong passwords), at most 16 s
// after the password was given: the delay is chosen before the password is
// looked at, so its length says nothing about whether it was right. When
// the wrong passwords of a tally reach 10, the account (or the address) is
// held for 15 minutes, with a line in the log: every password is then
// refused unseen with kAccountHeld (or kAddressHeld) after 1 s, and a
// further wrong one after the hold holds it again. A tally is forgotten an
// hour after its last wrong password.
//
// Guesses at once. Since each is counted as it comes, a password is
// checked only while its tallies stand below 10 with it counted (after a
// hold: while no other is being checked). Any other waits, unanswered,
// for the checks under way to end: a right password among them frees its
// place, ten wrong ones hold the account (or the address), and a password
// still waiting then is refused unseen. So however many callers guess at
// once, from one host or from several on the same database, no more than
// 10 wrong passwords are checked for a hold, and callers who log in at
// once with their right passwords all get in. A password whose check ends
// while its account or address is held is refused as held, right or wrong
// alike. A check under way that never ends (its host stopped) counts
// as wrong after LoginLimits::longest_check_seconds. The login pool also
// bounds guesses at once per address. `vindel-host user unlock NAME` lifts
// an account's hold.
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
// cancelled while it waits is dropped unhashed, and taken back from its
// tallies: its caller learned nothing from it.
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
#include "host/accounts/handover_judge.h"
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
  // Checks still counted as under way this long after the newest of them
  // began were lost with a host that stopped: they stay counted as wrong.
  int longest_check_seconds = 5 * 60;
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

// The tally as it stands at `now`: its wrong passwords forgotten after
// `forget_after_seconds` without a new one unless held (those still being
// checked stay), its checks under way ended after `longest_check_seconds`.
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
  // A name that begins with '@' is another system's hand-over of its caller
  // (host/accounts/handover_judge.h), judged by `judge` at once instead of a
  // password: accepted at once, or refused after minimum_answer_ms and
  // counted as a wrong password against the address, with its holds.
  void set_handover_judge(HandoverJudge* judge) { judge_ = judge; }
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
  enum class Admission { kCounted, kRefused, kWaiting };
  // Puts the job on the books (its ticket, its timer).
  Job& enroll(std::unique_ptr<Job> job);
  // Its answer no sooner than `delay_ms` after the password was given.
  void answer_after(Job& job, int delay_ms);
  // Hashes the job on the pool once a slot is free.
  void queue_work(Job& job);
  static void on_work(uv_work_t* work);
  static void on_work_done(uv_work_t* work, int status);
  static void on_timer(uv_timer_t* timer);
  void maybe_answer(Job& job);
  void finish(Job& job);
  // Counts the guess as wrong before it is checked (kCounted, the job's
  // delay set), refuses it unseen (kRefused, the verdict set), or finds
  // that it waits for checks under way to end (kWaiting).
  Admission count(Job& job);
  // What follows the admission: the hash, the answer, or a later look.
  void begin(Job& job, Admission admission);
  // Counts a waiting job again.
  void look_again(Job& job);
  // Counts again the jobs that wait on the tallies of a job just ended.
  void look_again_after(const Job& ended);
  // When the check has ended: the verdict, and the tallies settled.
  void settle(Job& job);
  // Takes the count of a guess that was never checked back.
  void take_back(Job& job);
  // A wrong password checked against `tally`; holds its key at the limit.
  void note_wrong(TallyKind kind, const Job& job, LoginTally& tally, int64_t now);
  // check() of a hand-over.
  uint64_t check_handover(std::string_view line, std::string_view address, Answer answer);

  uv_loop_t* loop_;
  AccountStore& accounts_;
  LoginLimits limits_;
  Log log_;
  uint64_t next_ticket_ = 1;
  std::map<uint64_t, Job*> jobs_;
  PasswordSlots slots_;
  HandoverJudge* judge_ = nullptr;
};

}  // namespace host

#endif  // TALVO_HOST_ACCOUNTS_LOGIN_CHECKER_H_
