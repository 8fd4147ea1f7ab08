/*
 * Decides whether a newly accepted connection may stay, by holding an estimate of the open
 * descriptors against the process's limit less a reserve. may_keep() asks open_with_new(), which
 * adds the connections kept since the last count to that count or counts afresh, and asks once
 * more with confirm before it refuses. The counters have no lock and the clock is uv_now(), so
 * calls belong on the loop's thread.
 */
#include "host/caller/descriptor_reserve.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace host {

std::string raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return std::string("descriptors: cannot read the limit: ") + std::strerror(errno);
  }
  const std::string hard = limit.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(limit.rlim_max);
  if (limit.rlim_cur == limit.rlim_max) return "descriptors: up to " + hard + " open";
  const rlim_t before = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return "descriptors: cannot raise the limit from " + std::to_string(before) + " to " + hard + ": " +
           std::strerror(errno);
  }
  return "descriptors: up to " + hard + " open (raised from " + std::to_string(before) + ")";
}

DescriptorReserve::DescriptorReserve(uv_loop_t* loop, int reserve, std::function<void(std::string_view)> log)
    : loop_(loop), limit_(kNoLimit), reserve_(reserve), log_(log), refusals_(loop, log) {
  rlimit limit{};
  // RLIM_INFINITY and other huge limits leave limit_ at kNoLimit, so the cast to int cannot
  // overflow.
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < static_cast<rlim_t>(kNoLimit)) {
    limit_ = static_cast<int>(limit.rlim_cur);
  }
}

int DescriptorReserve::count_open() {
  DIR* directory = opendir("/proc/self/fd");
  if (directory == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(directory)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(directory);
  return count - 1;  // the directory's own
}

int DescriptorReserve::open_with_new(bool confirm) {
  const uint64_t now = uv_now(loop_);
  const uint64_t age = now - counted_at_ms_;
  if (counted_ && age < kRecountMs && !(confirm && age >= kConfirmMs)) return counted_open_ + kept_since_ + 1;
  errno = 0;
  const int counted = count_open();
  if (counted < 0) {
    if (errno == EMFILE || errno == ENFILE) return limit_ + 1;  // not one left even to count them
    if (!uncountable_logged_) {
      uncountable_logged_ = true;
      log_(std::string("descriptors: cannot count them in /proc/self/fd: ") + std::strerror(errno) +
           "; every connection is kept");
    }
    return 0;
  }
  counted_ = true;
  counted_at_ms_ = now;
  // A count of 100 is stored as 99; once may_keep() adds the kept one, the next estimate is 99 + 1
  // + 1 = 101.
  counted_open_ = counted - 1;  // without the new connection, counted when kept
  kept_since_ = 0;
  return counted;
}

bool DescriptorReserve::may_keep(std::string_view who) {
  int open = open_with_new(false);
  // A count the first call has just made is younger than kConfirmMs, so it is reused, not made
  // twice.
  if (open > usable()) open = open_with_new(true);
  if (open > usable()) {
    refusals_.refused("refused a call from " + std::string(who) + ": " + std::to_string(open) + " of " +
                      std::to_string(limit_) + " descriptors are open, " + std::to_string(reserve_) +
                      " kept in reserve");
    return false;
  }
  ++kept_since_;
  return true;
}

void DescriptorReserve::give_back() {
  // After a recount the connection may be part of counted_open_ instead, with kept_since_ at 0;
  // going negative would make later estimates too low.
  if (kept_since_ > 0) --kept_since_;
}

}  // namespace host
