// Closing the files that renames replaced, off the caller's path.
//
//   std::vector<platform::UniqueFd> replaced = ...;  // held across the renames
//   close_in_background(std::move(replaced));        // returns at once
//
// The last descriptor of a replaced file is what frees its blocks, and
// freeing can wait for the disk: where the file system discards freed
// blocks at once (mounted with `discard` and no journal to gather the frees
// into a later commit), each replaced file costs a discard request, about
// as long as a flush. A detached thread takes the descriptors, closes them
// and ends; the caller waits for none of it. A process that exits meanwhile
// closes them itself, as for any descriptor, so nothing is left open. When
// no thread can be started, they are closed on the caller's path: the same
// result, later.
#ifndef TALVO_GAME_BACKGROUND_CLOSE_H_
#define TALVO_GAME_BACKGROUND_CLOSE_H_

#include <vector>

#include "platform/unique_fd.h"

namespace game {

void close_in_background(std::vector<platform::UniqueFd> descriptors);

}  // namespace game

#endif  // TALVO_GAME_BACKGROUND_CLOSE_H_
