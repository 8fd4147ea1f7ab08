#include "host/accounts/login_checker.h"

#include <arpa/inet.h>

#include <algorithm>
#include <ctime>
#include <memory>

#include "host/accounts/password_hash.h"
#include "host/terminal/line_editor.h"

namespace host {
namespace {

// The hash of a random password that was thrown away: an unknown name is
// checked against it, with the same cost as a real account's hash.
constexpr const char* kStandInHash =
    "$argon2id$v=19$m=65536,t=2,p=1$jCbVDYw2IbSDId+8+zaNng$pV3JN0Z0YE5oYZdTa7ZqMVzXzpQOptpJxc5clvYR+Kk";

int64_t now_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

std::string minutes_text(int seconds) {
  int minutes = (seconds + 59) / 60;
  return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

}  // namespace

std::string address_key(std::string_view address) {
  std::string text(address);
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return text;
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
  if (stored.count > 0 && now - stored.last >= limits.forget_after_seconds && stored.held_until <= now) {
    return LoginTally{};
  }
  return stored;
}

int answer_delay_ms(int failures, const LoginLimits& limits) {
  int64_t delay = limits.minimum_answer_ms;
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
  // The check
  std::string name;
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

LoginChecker::LoginChecker(uv_loop_t* loop, AccountStore& accounts, LoginLimits limits, Log log)
    : loop_(loop), accounts_(accounts), limits_(limits), log_(std::move(log)), slots_(limits.hashes_at_once) {}

LoginChecker::~LoginChecker() {
  // The loop has run every job to its end before its owner goes; what is
  // left was never started.
  for (auto& [ticket, job] : jobs_) job->cancelled = true;
}

uint64_t LoginChecker::check(std::string_view name, std::string password, std::string_view address,
                             Answer answer) {
  auto job = std::make_unique<Job>();
  job->kind = Job::Kind::kCheck;
  job->name = std::string(name);
  job->address = address_key(address);
  job->answer = std::move(answer);
  job->password = std::move(password);
  wipe(password);
  int64_t now = now_seconds();
  std::string folded = fold_account_name(name);
  LoginTally by_name = current_tally(accounts_.tally(TallyKind::kAccountFailures, folded), now, limits_);
  LoginTally by_address = current_tally(accounts_.tally(TallyKind::kAddressFailures, job->address), now, limits_);
  job->account = accounts_.find(name);
  if (by_address.held_until > now || by_name.held_until > now) {
    // Refused unseen, after the same time as any first answer.
    job->verdict.outcome = by_address.held_until > now ? LoginVerdict::Outcome::kAddressHeld
                                                       : LoginVerdict::Outcome::kAccountHeld;
    wipe(job->password);
    job->work_done = true;
    return start(std::move(job), limits_.minimum_answer_ms);
  }
  int delay_ms = answer_delay_ms(std::max(by_name.count, by_address.count), limits_);
  job->hash = job->account ? job->account->password_hash : kStandInHash;
  return start(std::move(job), delay_ms);
}

// Once the hash is checked, also when the asker has gone meanwhile: hanging
// up during the check does not take a guess back.
void LoginChecker::count(Job& job) {
  LoginVerdict& verdict = job.verdict;
  if (!job.error.empty()) {
    verdict.outcome = LoginVerdict::Outcome::kFailed;
    verdict.error = job.error;
    return;
  }
  try {
    int64_t now = now_seconds();
    std::string folded = fold_account_name(job.name);
    if (job.matches && job.account) {
      accounts_.save_tally(TallyKind::kAccountFailures, folded, LoginTally{});
      verdict.account = accounts_.find(job.account->name);
      verdict.outcome = verdict.account ? LoginVerdict::Outcome::kAccepted : LoginVerdict::Outcome::kWrong;
      return;
    }
    verdict.outcome = LoginVerdict::Outcome::kWrong;
    for (auto [kind, key] : {std::pair{TallyKind::kAccountFailures, folded},
                             std::pair{TallyKind::kAddressFailures, job.address}}) {
      LoginTally tally = current_tally(accounts_.tally(kind, key), now, limits_);
      ++tally.count;
      tally.last = now;
      if (tally.count >= limits_.hold_after_failures) {
        tally.held_until = now + limits_.hold_seconds;
        log_((kind == TallyKind::kAccountFailures ? "logins to " + job.name : "logins from " + job.address) +
             " are held for " + minutes_text(limits_.hold_seconds) + " after " + std::to_string(tally.count) +
             " wrong passwords");
      }
      accounts_.save_tally(kind, key, tally);
    }
    accounts_.forget_tallies(now - limits_.forget_after_seconds);
  } catch (const AccountError& failure) {
    verdict.outcome = LoginVerdict::Outcome::kFailed;
    verdict.error = failure.what();
  }
}

bool LoginChecker::may_register(std::string_view address) {
  int64_t now = now_seconds();
  LoginTally made = accounts_.tally(TallyKind::kAddressRegistrations, address_key(address));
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
  return start(std::move(job), 0);
}

uint64_t LoginChecker::start(std::unique_ptr<Job> owned, int delay_ms) {
  Job& job = *owned.release();
  job.checker = this;
  job.ticket = next_ticket_++;
  jobs_[job.ticket] = &job;
  uv_timer_init(loop_, &job.timer);
  job.timer.data = &job;
  uv_timer_start(&job.timer, on_timer, static_cast<uint64_t>(delay_ms), 0);
  if (!job.work_done) queue_work(job);
  return job.ticket;
}

void LoginChecker::queue_work(Job& job) {
  slots_.when_free([this, &job] {
    if (job.cancelled) {  // nobody waits for it any more: no hash
      wipe(job.password);
      job.work_done = true;
      slots_.release();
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
  if (job.kind == Job::Kind::kCheck) job.checker->count(job);
  job.checker->maybe_answer(job);
}

void LoginChecker::on_timer(uv_timer_t* timer) {
  Job& job = *static_cast<Job*>(timer->data);
  job.timer_done = true;
  job.checker->maybe_answer(job);
}

void LoginChecker::maybe_answer(Job& job) {
  if (!job.work_done) return;
  if (!job.timer_done && !job.cancelled) return;
  if (!job.cancelled) {
    job.cancelled = true;  // answered once
    if (job.kind == Job::Kind::kCheck) {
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
  maybe_answer(job);  // goes now unless its hash is still being worked on
}

void LoginChecker::cancel_all() {
  std::vector<uint64_t> tickets;
  for (const auto& [ticket, job] : jobs_) tickets.push_back(ticket);
  for (uint64_t ticket : tickets) cancel(ticket);
}

}  // namespace host
