/*
 * Moves a door's output from a pipe into the log. The loop calls on_readable, which drains the
 * pipe into pending_ and lets log_lines cut finished lines from it, while an unfinished tail waits
 * there for the next read. At the end of the pipe, or on a poll error, the tail is logged too and
 * close() releases the handle.
 */
#include "host/log/door_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "host/log/log.h"

namespace host {

bool DoorOutput::make_pipe(Pipe& pipe) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  pipe.read_end = platform::UniqueFd(ends[0]);
  pipe.write_end = platform::UniqueFd(ends[1]);
  int flags = fcntl(ends[0], F_GETFL);
  return flags >= 0 && fcntl(ends[0], F_SETFL, flags | O_NONBLOCK) == 0;
}

DoorOutput::DoorOutput(uv_loop_t* loop, int node, platform::UniqueFd read_end)
    : node_(node), fd_(std::move(read_end)) {
  poll_ = new uv_poll_t;
  if (uv_poll_init(loop, poll_, fd_.get()) != 0) {
    delete poll_;
    poll_ = nullptr;
    return;
  }
  poll_->data = this;
  uv_poll_start(poll_, UV_READABLE | UV_DISCONNECT, on_readable);
}

DoorOutput::~DoorOutput() { close(); }

void DoorOutput::close() {
  if (poll_ == nullptr) return;
  drain();
  log_lines(true);
  poll_->data = nullptr;
  // libuv keeps using the handle until its close callback runs on a later pass of the loop, so it
  // is freed there; freeing it here would leave the loop a dangling pointer.
  uv_close(reinterpret_cast<uv_handle_t*>(poll_), [](uv_handle_t* handle) {
    delete reinterpret_cast<uv_poll_t*>(handle);
  });
  poll_ = nullptr;
  fd_.reset();
}

void DoorOutput::on_readable(uv_poll_t* poll, int status, int /*events*/) {
  auto* self = static_cast<DoorOutput*>(poll->data);
  if (self == nullptr) return;
  bool ended = status < 0 || self->drain();
  self->log_lines(ended);
  if (ended) self->close();
}

bool DoorOutput::drain() {
  char buffer[4096];
  while (true) {
    ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
    if (got > 0) {
      pending_.append(buffer, static_cast<size_t>(got));
      // Cutting lines while reading leaves fewer than 1000 bytes behind, so pending_ holds at most
      // 999 + 4096 bytes however much the door writes.
      if (pending_.size() >= kMaxLineBytes) log_lines(false);
      continue;
    }
    if (got == 0) return true;
    if (errno == EINTR) continue;
    return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

// A 2500-byte line with its newline goes out as 1000, 1000 and 500 bytes. Empty lines are skipped,
// which also swallows a newline that arrives after exactly 1000 bytes were already logged.
void DoorOutput::log_lines(bool flush_partial) {
  size_t start = 0;
  while (start < pending_.size()) {
    size_t end = pending_.find('\n', start);
    size_t length;
    size_t next;
    if (end != std::string::npos && end - start <= kMaxLineBytes) {
      length = end - start;
      next = end + 1;
    } else if (pending_.size() - start >= kMaxLineBytes) {
      length = kMaxLineBytes;
      next = start + kMaxLineBytes;
    } else if (flush_partial) {
      length = pending_.size() - start;
      next = pending_.size();
    } else {
      break;
    }
    std::string_view line(pending_.data() + start, length);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) write_log(LogLevel::kError, node_ + 1, "door: " + std::string(line));
    start = next;
  }
  pending_.erase(0, start);
}

}  // namespace host
