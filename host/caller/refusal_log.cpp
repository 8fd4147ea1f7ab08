/*
 * Passes a refusal on when no line went out in the last minute, and otherwise only counts it for
 * the next.
 */
#include "host/caller/refusal_log.h"

namespace host {

void RefusalLog::refused(std::string_view line) {
  const uint64_t now = uv_now(loop_);
  if (logged_ && now - logged_at_ms_ < kIntervalMs) {
    ++unlogged_;
    return;
  }
  std::string text(line);
  if (unlogged_ > 0) text += " (and " + std::to_string(unlogged_) + " more like it)";
  log_(text);
  logged_ = true;
  logged_at_ms_ = now;
  unlogged_ = 0;
}

}  // namespace host
