// A thread beside the caller for the slow steps of a file replacement
// (atomic_file.h): it flushes files while the caller flushes another, and
// it closes the files that renames replaced once the caller is done with
// them.
//
//   SideThread side([&] { ... flush the later files of the batch ... });
//   ... flush the first file ...
//   side.wait();                    // the work has run; its results are visible
//   ... rename, flush the directory ...
//   side.close_later(std::move(replaced_files));
//
// Flushes of two files at once take little more than one. Closing matters
// because the last descriptor of a replaced file is what frees its blocks,
// and freeing can wait for the disk: where the file system discards freed
// blocks at once (mounted with `discard` and no journal to gather the frees
// into a later commit), each replaced file costs a discard request, about
// as long as a flush. close_later hands the descriptors to the thread and
// returns at once; the thread closes them and ends. A process that exits
// meanwhile closes them itself, as for any descriptor, so nothing is left
// open.
//
// When no thread can be started, the work runs in the constructor and
// close_later closes on the caller's path: the same result, later.
#ifndef TALVO_GAME_SIDE_THREAD_H_
#define TALVO_GAME_SIDE_THREAD_H_

#include <functional>
#include <memory>
#include <vector>

#include "platform/unique_fd.h"

namespace game {

class SideThread {
 public:
  explicit SideThread(std::function<void()> work);
  SideThread(const SideThread&) = delete;
  SideThread& operator=(const SideThread&) = delete;
  // Lets the thread go with nothing to close, when close_later was not
  // called; waits for the work first.
  ~SideThread();

  // Returns once the work has run.
  void wait();

  // Waits for the work, then has the thread close `descriptors` and end,
  // without waiting for either.
  void close_later(std::vector<platform::UniqueFd> descriptors);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  bool released_ = false;
};

}  // namespace game

#endif  // TALVO_GAME_SIDE_THREAD_H_
