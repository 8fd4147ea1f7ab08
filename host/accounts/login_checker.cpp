#include "host/accounts/login_checker.h"

#include <arpa/inet.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <tuple>

#include "host/accounts/password_hash.h"
#include "host/terminal/line_editor.h"

namespace host {
namespace {

// The hash of a random password that was thrown away: an unknown name is
// checked against it, with the same cost as a real account's hash.
constexpr const char* kStandInHash =
    "$argon2id$v=19$m=65536,t=2,p=1$jCbVDYw2IbSDId+8+zaNng$pV3JN0Z0YE5oYZdTa7ZqMVzXzpQOptpJxc5clvYR+Kk";

// How often a password that waits for the checks under way to end looks
// again: they may be another host's, which tells this one nothing.
constexpr uint64_t kWaitingLooksAgainMs = 1000;

int64_t now_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

// Rounds up, so the log does not state a hold shorter than it is: 900 s gives (900 + 59) / 60 = 15
// minutes, 61 s gives 2.
std::string minutes_text(int seconds) {
  int minutes = (seconds + 59) / 60;
  return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

bool is_held(const LoginTally& tally, int64_t now) { return tally.held_until > now; }

// Whether one more password may be checked against the tally: while it
// stands below the limit, or (after a hold) while nothing else is checked.
bool may_check(const LoginTally& tally, const LoginLimits& limits) {
  return tally.count < limits.hold_after_failures || tally.checking == 0;
}

// The wrong passwords whose checks have ended.
int checked_wrong(const LoginTally& tally) { return std::max(tally.count - tally.checking, 0); }

// The count of a password that was not wrong after all.
void uncount(LoginTally& tally) {
  tally.count = std::max(tally.count - 1, 0);
  tally.checking = std::max(tally.checking - 1, 0);
}

}  // namespace

std::string address_key(std::string_view address) {
  std::string text(address);
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return text;
  // The IPv4 address sits in the last four of the 16 bytes. Mapped addresses all share the same
  // first 64 bits, so without this branch every such caller would be counted under one /64 key.
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    char v4[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &v6.s6_addr[12], v4, sizeof v4);
    return v4;
  }
  std::fill(v6.s6_addr + 8, v6.s6_addr + 16, 0);
  char prefix[INET6_ADDRSTRLEN] = "";
  inet_ntop(AF_INET6, &v6, prefix, sizeof prefix);
  return std::string(prefix) + "/64";
}

LoginTally current_tally(const LoginTally& stored, int64_t now, const LoginLimits& limits) {
  LoginTally tally = stored;
  if (tally.checking > 0 && now - tally.checking_since >= limits.longest_check_seconds) tally.checking = 0;
  if (tally.count > 0 && now - tally.last >= limits.forget_after_seconds && tally.held_until <= now) {
    if (tally.checking == 0) return LoginTally{};
    tally.count = tally.checking;
    tally.last = 0;
    tally.held_until = 0;
  }
  return tally;
}

int answer_delay_ms(int failures, const LoginLimits& limits) {
  int64_t delay = limits.minimum_answer_ms;
  // With the defaults, 3 failures give 1000, 2000, 4000, then 8000 ms. Doubling stops once the
  // limit is reached, so a large count cannot overflow; the min() below trims a last step that
  // overshot.
  for (int i = 0; i < failures && delay < limits.longest_answer_ms; ++i) delay *= 2;
  return static_cast<int>(std::min<int64_t>(delay, std::max(limits.longest_answer_ms, limits.minimum_answer_ms)));
}

struct LoginChecker::Job {
  enum class Kind { kCheck, kMake };
  LoginChecker* checker = nullptr;
  uint64_t ticket = 0;
  Kind kind = Kind::kCheck;
  uv_work_t work{};
  uv_timer_t timer{};
  bool work_done = false;
  bool timer_done = false;
  bool cancelled = false;
  bool closing = false;
  bool waiting = false;   // for checks under way to end before it is counted
  bool counted = false;   // in the tallies, as being checked
  uint64_t given_ms = 0;  // loop time when the password was given
  int delay_ms = 0;       // of the answer, after given_ms
  // The check
  std::string name;
  std::string folded;  // the name as its tally is keyed
  std::string address;
  std::optional<Account> account;  // unknown name: none
  std::string hash;                // to check against, or the new one
  std::string password;
  bool matches = false;
  std::string error;
  LoginVerdict verdict;
  Answer answer;
  MadeAnswer made_answer;
};

// The loop and the account store are kept by pointer and reference, so both must outlive the
// checker.
LoginChecker::LoginChecker(uv_loop_t* loop, AccountStore& accounts, LoginLimits limits, Log log)
    : loop_(loop), accounts_(accounts), limits_(limits), log_(std::move(log)), slots_(limits.hashes_at_once) {}

LoginChecker::~LoginChecker() {
  // The loop has run every job to its end before its owner goes; what is
  // left was never started.
  for (auto& [ticket, job] : jobs_) job->cancelled = true;
}

uint64_t LoginChecker::check(std::string_view name, std::string password, std::string_view address,
                             Answer answer) {
  if (judge_ != nullptr && name.starts_with(kHandoverMark)) {
    wipe(password);
    return check_handover(name, address, std::move(answer));
  }
  auto owned = std::make_unique<Job>();
  owned->kind = Job::Kind::kCheck;
  owned->name = std::string(name);
  owned->folded = fold_account_name(name);
  owned->address = address_key(address);
  owned->answer = std::move(answer);
  owned->password = std::move(password);
  wipe(password);
  owned->given_ms = uv_now(loop_);
  owned->account = accounts_.find(name);
  Admission admission = count(*owned);
  Job& job = enroll(std::move(owned));
  begin(job, admission);
  return job.ticket;
}

LoginChecker::Admission LoginChecker::count(Job& job) {
  int64_t now = now_seconds();
  AccountStore::Transaction change(accounts_);
  LoginTally by_name = current_tally(accounts_.tally(TallyKind::kAccountFailures, job.folded), now, limits_);
  LoginTally by_address = current_tally(accounts_.tally(TallyKind::kAddressFailures, job.address), now, limits_);
  if (is_held(by_address, now) || is_held(by_name, now)) {
    job.verdict.outcome = is_held(by_address, now) ? LoginVerdict::Outcome::kAddressHeld
                                                   : LoginVerdict::Outcome::kAccountHeld;
    return Admission::kRefused;
  }
  if (!may_check(by_address, limits_) || !may_check(by_name, limits_)) return Admission::kWaiting;
  job.delay_ms = answer_delay_ms(std::max(checked_wrong(by_name), checked_wrong(by_address)), limits_);
  for (auto [kind, key, tally] : {std::tuple{TallyKind::kAccountFailures, job.folded, by_name},
                                  std::tuple{TallyKind::kAddressFailures, job.address, by_address}}) {
    ++tally.count;
    ++tally.checking;
    tally.checking_since = now;
    accounts_.save_tally(kind, key, tally);
  }
  change.commit();
  job.counted = true;
  return Admission::kCounted;
}

void LoginChecker::begin(Job& job, Admission admission) {
  job.waiting = admission == Admission::kWaiting;
  switch (admission) {
    case Admission::kWaiting:
      uv_timer_start(&job.timer, on_timer, kWaitingLooksAgainMs, 0);
      return;
    case Admission::kRefused:
      // Unseen, after the same time as any first answer.
      wipe(job.password);
      job.work_done = true;
      answer_after(job, limits_.minimum_answer_ms);
      return;
    case Admission::kCounted:
      job.hash = job.account ? job.account->password_hash : kStandInHash;
      answer_after(job, job.delay_ms);
      queue_work(job);
      return;
  }
}

void LoginChecker::look_again(Job& job) {
  Admission admission = Admission::kWaiting;
  try {
    admission = count(job);
  } catch (const AccountError& failure) {
    job.waiting = false;
    job.verdict.outcome = LoginVerdict::Outcome::kFailed;
    job.verdict.error = failure.what();
    wipe(job.password);
    job.work_done = true;
    answer_after(job, 0);
    return;
  }
  begin(job, admission);
}

void LoginChecker::look_again_after(const Job& ended) {
  std::vector<Job*> waiting;
  for (auto& [ticket, job] : jobs_) {
    if (job->waiting && (job->address == ended.address || job->folded == ended.folded)) waiting.push_back(job);
  }
  for (Job* job : waiting) look_again(*job);
}

// Once the hash is checked, also when the asker has gone meanwhile: hanging
// up during the check does not take a guess back.
void LoginChecker::settle(Job& job) {
  LoginVerdict& verdict = job.verdict;
  try {
    if (!job.error.empty()) {
      verdict.outcome = LoginVerdict::Outcome::kFailed;
      verdict.error = job.error;
      take_back(job);
      return;
    }
    job.counted = false;
    int64_t now = now_seconds();
    const std::string& folded = job.folded;
    AccountStore::Transaction change(accounts_);
    LoginTally by_name = current_tally(accounts_.tally(TallyKind::kAccountFailures, folded), now, limits_);
    LoginTally by_address = current_tally(accounts_.tally(TallyKind::kAddressFailures, job.address), now, limits_);
    // A hold that began while this password was checked refuses it, right
    // or wrong: the answer shows nothing of which it was.
    std::optional<LoginVerdict::Outcome> held;
    if (is_held(by_address, now)) {
      held = LoginVerdict::Outcome::kAddressHeld;
    } else if (is_held(by_name, now)) {
      held = LoginVerdict::Outcome::kAccountHeld;
    }
    if (job.matches && job.account && !held) {
      // The account's wrong passwords are forgotten; those still being
      // checked stay counted.
      uncount(by_name);
      by_name = LoginTally{.count = by_name.checking, .checking = by_name.checking,
                           .checking_since = by_name.checking_since};
      uncount(by_address);
      accounts_.save_tally(TallyKind::kAccountFailures, folded, by_name);
      accounts_.save_tally(TallyKind::kAddressFailures, job.address, by_address);
      verdict.account = accounts_.find(job.account->name);
      change.commit();
      verdict.outcome = verdict.account ? LoginVerdict::Outcome::kAccepted : LoginVerdict::Outcome::kWrong;
      return;
    }
    if (job.matches && job.account) {  // right, but refused: not a wrong password
      uncount(by_name);
      uncount(by_address);
    } else {
      note_wrong(TallyKind::kAccountFailures, job, by_name, now);
      note_wrong(TallyKind::kAddressFailures, job, by_address, now);
    }
    accounts_.save_tally(TallyKind::kAccountFailures, folded, by_name);
    accounts_.save_tally(TallyKind::kAddressFailures, job.address, by_address);
    accounts_.forget_tallies(now - limits_.forget_after_seconds);
    change.commit();
    verdict.outcome = held.value_or(LoginVerdict::Outcome::kWrong);
  } catch (const AccountError& failure) {
    verdict.outcome = LoginVerdict::Outcome::kFailed;
    verdict.error = failure.what();
  }
}

void LoginChecker::note_wrong(TallyKind kind, const Job& job, LoginTally& tally, int64_t now) {
  tally.checking = std::max(tally.checking - 1, 0);
  tally.last = now;
  int wrong = checked_wrong(tally);
  if (wrong < limits_.hold_after_failures || is_held(tally, now)) return;
  tally.held_until = now + limits_.hold_seconds;
  log_((kind == TallyKind::kAccountFailures ? "logins to " + job.name : "logins from " + job.address) +
       " are held for " + minutes_text(limits_.hold_seconds) + " after " + std::to_string(wrong) +
       " wrong passwords");
}

void LoginChecker::take_back(Job& job) {
  if (!job.counted) return;
  job.counted = false;
  int64_t now = now_seconds();
  AccountStore::Transaction change(accounts_);
  for (auto [kind, key] : {std::pair{TallyKind::kAccountFailures, job.folded},
                           std::pair{TallyKind::kAddressFailures, job.address}}) {
    LoginTally tally = current_tally(accounts_.tally(kind, key), now, limits_);
    uncount(tally);
    accounts_.save_tally(kind, key, tally);
  }
  change.commit();
}

bool LoginChecker::may_register(std::string_view address) {
  int64_t now = now_seconds();
  LoginTally made = accounts_.tally(TallyKind::kAddressRegistrations, address_key(address));
  // An address without a tally has `last` 0, so it passes here. With a limit of 3, counts 0 to 2
  // allow one more.
  if (now - made.last >= 3600) return true;  // `last`: when this hour began
  return made.count < limits_.registrations_per_hour;
}

uint64_t LoginChecker::make_account(std::string_view name, std::string password, std::string_view address,
                                    MadeAnswer answer) {
  auto job = std::make_unique<Job>();
  job->kind = Job::Kind::kMake;
  job->name = std::string(name);
  job->address = address_key(address);
  job->made_answer = std::move(answer);
  job->password = std::move(password);
  wipe(password);
  int64_t now = now_seconds();
  LoginTally made = accounts_.tally(TallyKind::kAddressRegistrations, job->address);
  if (now - made.last >= 3600) made = LoginTally{0, now, 0};
  ++made.count;
  accounts_.save_tally(TallyKind::kAddressRegistrations, job->address, made);
  Job& enrolled = enroll(std::move(job));
  answer_after(enrolled, 0);
  queue_work(enrolled);
  return enrolled.ticket;
}

LoginChecker::Job& LoginChecker::enroll(std::unique_ptr<Job> owned) {
  Job& job = *owned.release();
  job.checker = this;
  job.ticket = next_ticket_++;
  jobs_[job.ticket] = &job;
  uv_timer_init(loop_, &job.timer);
  job.timer.data = &job;
  return job;
}

void LoginChecker::answer_after(Job& job, int delay_ms) {
  uint64_t due = job.given_ms + static_cast<uint64_t>(std::max(delay_ms, 0));
  uint64_t now = uv_now(loop_);
  uv_timer_start(&job.timer, on_timer, due > now ? due - now : 0, 0);
}

void LoginChecker::queue_work(Job& job) {
  slots_.when_free([this, &job] {
    if (job.cancelled) {  // nobody waits for it any more: no hash, no guess
      wipe(job.password);
      job.work_done = true;
      try {
        take_back(job);
      } catch (const AccountError& failure) {
        log_(std::string("a cancelled login stays counted as a wrong password: ") + failure.what());
      }
      slots_.release();
      look_again_after(job);
      maybe_answer(job);
      return;
    }
    job.work.data = &job;
    uv_queue_work(loop_, &job.work, on_work, on_work_done);
  });
}

// On a thread of libuv's pool: the slow hash, nothing else.
void LoginChecker::on_work(uv_work_t* work) {
  Job& job = *static_cast<Job*>(work->data);
  // An exception must not leave through libuv's C code, so it is carried to the loop's thread as
  // text.
  try {
    if (job.kind == Job::Kind::kCheck) {
      job.matches = verify_password(job.hash, job.password);
    } else {
      job.hash = hash_password(job.password);
    }
  } catch (const std::exception& error) {
    job.error = error.what();
  }
  wipe(job.password);
}

void LoginChecker::on_work_done(uv_work_t* work, int) {
  Job& job = *static_cast<Job*>(work->data);
  job.work_done = true;
  job.checker->slots_.release();
  if (job.kind == Job::Kind::kCheck) {
    job.checker->settle(job);
    job.checker->look_again_after(job);
  }
  job.checker->maybe_answer(job);
}

void LoginChecker::on_timer(uv_timer_t* timer) {
  Job& job = *static_cast<Job*>(timer->data);
  if (job.waiting) {
    job.checker->look_again(job);
    return;
  }
  job.timer_done = true;
  job.checker->maybe_answer(job);
}

void LoginChecker::maybe_answer(Job& job) {
  if (!job.work_done) return;
  if (!job.timer_done && !job.cancelled) return;
  if (!job.cancelled) {
    job.cancelled = true;  // answered once
    if (job.kind == Job::Kind::kCheck) {
      // The verdict and callback are taken out and the job is finished first, so the callback may
      // use the checker again; cancelling this same ticket then finds nothing.
      LoginVerdict verdict = job.verdict;
      Answer answer = std::move(job.answer);
      finish(job);
      answer(verdict);
      return;
    }
    std::optional<Account> made;
    std::string error = job.error;
    if (error.empty()) {
      try {
        // The account is added only here, so a cancelled job adds none. A taken name leaves both
        // `made` and `error` empty.
        if (accounts_.add(job.name, job.hash, false, now_seconds()) == AccountStore::AddResult::kAdded) {
          made = accounts_.find(job.name);
        }
      } catch (const AccountError& failure) {
        error = failure.what();
      }
    }
    MadeAnswer answer = std::move(job.made_answer);
    finish(job);
    answer(made, error);
    return;
  }
  finish(job);
}

// Takes the job off the books; it goes once its timer has closed.
void LoginChecker::finish(Job& job) {
  if (job.closing) return;
  job.closing = true;
  jobs_.erase(job.ticket);
  // libuv uses the timer's memory until the close callback runs, so the job cannot be deleted
  // sooner.
  uv_close(reinterpret_cast<uv_handle_t*>(&job.timer), [](uv_handle_t* handle) {
    delete static_cast<Job*>(handle->data);
  });
}

void LoginChecker::cancel(uint64_t ticket) {
  auto found = jobs_.find(ticket);
  if (found == jobs_.end()) return;
  Job& job = *found->second;
  job.cancelled = true;
  job.answer = nullptr;
  job.made_answer = nullptr;
  uv_timer_stop(&job.timer);
  if (job.waiting) {  // never counted: nothing to take back
    job.waiting = false;
    wipe(job.password);
    job.work_done = true;
  }
  maybe_answer(job);  // goes now unless its hash is still being worked on
}

void LoginChecker::cancel_all() {
  // cancel() may erase from jobs_, which would break a loop running over the map itself.
  std::vector<uint64_t> tickets;
  for (const auto& [ticket, job] : jobs_) tickets.push_back(ticket);
  for (uint64_t ticket : tickets) cancel(ticket);
}

// A hand-over is judged at once, outside any transaction of the accounts
// (the judge writes to the same file). A held address is refused unseen; a
// refusal is one more wrong password in the address's tally.
uint64_t LoginChecker::check_handover(std::string_view line, std::string_view address, Answer answer) {
  auto owned = std::make_unique<Job>();
  owned->kind = Job::Kind::kCheck;
  owned->name = "a hand-over";
  owned->address = address_key(address);
  owned->answer = std::move(answer);
  owned->given_ms = uv_now(loop_);
  LoginVerdict& verdict = owned->verdict;
  int delay_ms = limits_.minimum_answer_ms;
  try {
    int64_t now = now_seconds();
    if (is_held(current_tally(accounts_.tally(TallyKind::kAddressFailures, owned->address), now, limits_), now)) {
      verdict.outcome = LoginVerdict::Outcome::kAddressHeld;
    } else if (std::optional<Account> account = judge_->judge(line, address)) {
      verdict.outcome = LoginVerdict::Outcome::kAccepted;
      verdict.account = std::move(account);
      delay_ms = 0;
    } else {
      verdict.outcome = LoginVerdict::Outcome::kWrong;
      now = now_seconds();
      AccountStore::Transaction change(accounts_);
      LoginTally tally = current_tally(accounts_.tally(TallyKind::kAddressFailures, owned->address), now, limits_);
      ++tally.count;
      ++tally.checking;  // taken back by note_wrong, which counts it as checked
      note_wrong(TallyKind::kAddressFailures, *owned, tally, now);
      accounts_.save_tally(TallyKind::kAddressFailures, owned->address, tally);
      change.commit();
    }
  } catch (const AccountError& failure) {
    verdict.outcome = LoginVerdict::Outcome::kFailed;
    verdict.error = failure.what();
  }
  Job& job = enroll(std::move(owned));
  job.work_done = true;
  answer_after(job, delay_ms);
  return job.ticket;
}

}  // namespace host
