// The host's reserve of descriptors: connections are refused, on every way
// in, before the doors, the log or the user database could find none.
//
//   std::string said = raise_descriptor_limit();   // at the start, for the log
//   DescriptorReserve reserve(loop, 64 + 8 * nodes, log);
//   // a connection just accepted (its descriptor open already):
//   if (!reserve.may_keep("ssh 192.0.2.7:51000")) { close it at once }
//   reserve.give_back();   // one that was kept is closed at once after all
//
// The limit is the soft RLIMIT_NOFILE when the reserve is made (after
// raise_descriptor_limit(): the hard one). A connection is kept while the
// descriptors open, its own among them, stay within limit - reserve
// (usable()); a refusal is logged at most once a minute. The count is
// cheap: /proc/self/fd is counted at most once a second, and in between
// every connection kept counts one more (closes are seen at the next
// count, so the estimate errs high); only when the estimate is past the
// line is it counted again at once, at most every kConfirmMs, before
// anyone is refused. Where /proc/self/fd cannot be read for another reason
// than a lack of descriptors, connections are kept (and that is logged
// once).
#ifndef TALVO_HOST_CALLER_DESCRIPTOR_RESERVE_H_
#define TALVO_HOST_CALLER_DESCRIPTOR_RESERVE_H_

#include <uv.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "host/caller/refusal_log.h"

namespace host {

// Raises the soft RLIMIT_NOFILE to the hard one; what was done, or what
// failed, for the log.
std::string raise_descriptor_limit();

class DescriptorReserve {
 public:
  static constexpr uint64_t kRecountMs = 1000;
  static constexpr uint64_t kConfirmMs = 50;
  static constexpr int kNoLimit = 1 << 30;  // a limit above this counts as this
  static constexpr std::string_view kBusyText = "\r\nThe host is too busy. Please call again later.\r\n";

  // `log` is the sysop's log.
  DescriptorReserve(uv_loop_t* loop, int reserve, std::function<void(std::string_view)> log);
  DescriptorReserve(const DescriptorReserve&) = delete;
  DescriptorReserve& operator=(const DescriptorReserve&) = delete;

  int limit() const { return limit_; }
  int reserve() const { return reserve_; }
  // How many descriptors the host may have open for its callers and itself.
  int usable() const { return limit_ - reserve_; }
  // The descriptors open now, counted (-1 when they cannot be).
  static int count_open();

  // Whether a connection just accepted (`who`, for the log) may stay open.
  bool may_keep(std::string_view who);
  // A connection kept by may_keep() is closed at once after all.
  void give_back();

 private:
  // The descriptors open, the new connection's among them: the estimate,
  // or counted when due (`confirm`: sooner).
  int open_with_new(bool confirm);

  uv_loop_t* loop_;
  int limit_ = 0;
  int reserve_ = 0;
  std::function<void(std::string_view)> log_;
  bool counted_ = false;
  uint64_t counted_at_ms_ = 0;
  int counted_open_ = 0;
  int kept_since_ = 0;  // connections kept since the count
  bool uncountable_logged_ = false;
  RefusalLog refusals_;
};

}  // namespace host

#endif  // TALVO_HOST_CALLER_DESCRIPTOR_RESERVE_H_
