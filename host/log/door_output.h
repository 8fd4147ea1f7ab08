// The standard output and standard error of one door process, read by the
// host and written to the sysop's log line by line with the door's node.
//
//   DoorOutput::Pipe pipe = DoorOutput::make_pipe();   // before the spawn
//   ... the child gets pipe.write_end as its descriptors 1 and 2 ...
//   auto output = std::make_unique<DoorOutput>(loop, node, std::move(pipe.read_end));
//   ...
//   output->close();   // reads what is left, then lets the loop end
//
// Each line is logged as an error of the node ("node N: door: TEXT"): a door
// writes there only what the sysop must see. A line longer than
// kMaxLineBytes is logged in pieces of that size, so a door that never ends
// a line cannot make the host hold an unbounded buffer. The pipe ends when
// every process holding its write end has ended; finished() then says so.
#ifndef TALVO_HOST_LOG_DOOR_OUTPUT_H_
#define TALVO_HOST_LOG_DOOR_OUTPUT_H_

#include <uv.h>

#include <string>

#include "platform/unique_fd.h"

namespace host {

class DoorOutput {
 public:
  static constexpr size_t kMaxLineBytes = 1000;

  struct Pipe {
    platform::UniqueFd read_end;
    platform::UniqueFd write_end;
  };
  // A close-on-exec pipe, its read end non-blocking; false with errno set.
  static bool make_pipe(Pipe& pipe);

  // `node` counts from 0, as the core does.
  DoorOutput(uv_loop_t* loop, int node, platform::UniqueFd read_end);
  ~DoorOutput();
  DoorOutput(const DoorOutput&) = delete;
  DoorOutput& operator=(const DoorOutput&) = delete;

  // Logs what can be read now, an unfinished last line too, and stops
  // watching the pipe.
  void close();
  bool finished() const { return poll_ == nullptr; }

 private:
  static void on_readable(uv_poll_t* poll, int status, int events);
  // Reads until the pipe is empty; true at its end.
  bool drain();
  void log_lines(bool flush_partial);

  int node_;
  platform::UniqueFd fd_;
  uv_poll_t* poll_ = nullptr;  // freed by its close callback
  std::string pending_;
};

}  // namespace host

#endif  // TALVO_HOST_LOG_DOOR_OUTPUT_H_
