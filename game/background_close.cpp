// The closing thread: it owns the descriptors, and closing them is all it does.
#include "game/background_close.h"

#include <system_error>
#include <thread>
#include <utility>

namespace game {

void close_in_background(std::vector<platform::UniqueFd> descriptors) {
  if (descriptors.empty()) return;
  try {
    // The descriptors move into the thread, which closes them as it ends.
    std::thread([owned = std::move(descriptors)]() mutable { owned.clear(); }).detach();
  } catch (const std::system_error&) {
    // No thread: the closure that was to take the descriptors has closed
    // them as it went, here.
  }
}

}  // namespace game
