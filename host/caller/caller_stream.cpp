#include "host/caller/caller_stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>


namespace host {
namespace {

// Writes every byte to a descriptor that may be in non-blocking mode (a
// terminal shared with the one libuv reads); false when it fails.
bool write_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      pollfd ready{fd, POLLOUT, 0};
      if (poll(&ready, 1, 5000) <= 0) return false;
      continue;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

struct WriteRequest {
  uv_write_t request;
  CallerStream* stream;
  std::string bytes;
};

}  // namespace

CallerStream::CallerStream(uv_loop_t* loop, CallerStreamListener& listener) : loop_(loop), listener_(listener) {
  handle_.tcp.data = this;
}

int CallerStream::accept_from(uv_stream_t* server) {
  uv_tcp_init(loop_, &handle_.tcp);
  handle_.tcp.data = this;
  kind_ = Kind::kTcp;
  int status = uv_accept(server, stream());
  if (status == 0) uv_tcp_nodelay(&handle_.tcp, 1);
  return status;
}

int CallerStream::open_fd(int fd) {
  int status = 0;
  inherited_fd_ = fd;
  inherited_flags_ = fcntl(fd, F_GETFL);
  switch (uv_guess_handle(fd)) {
    case UV_TCP:
      uv_tcp_init(loop_, &handle_.tcp);
      kind_ = Kind::kTcp;
      status = uv_tcp_open(&handle_.tcp, fd);
      break;
    case UV_NAMED_PIPE:
      uv_pipe_init(loop_, &handle_.pipe, 0);
      kind_ = Kind::kPipe;
      status = uv_pipe_open(&handle_.pipe, fd);
      break;
    case UV_TTY:
      status = uv_tty_init(loop_, &handle_.tty, fd, 1);
      if (status != 0) return status;
      kind_ = Kind::kTerminal;
      status = uv_tty_set_mode(&handle_.tty, UV_TTY_MODE_RAW);
      if (status == 0) keep_output_as_written();
      break;
    default:
      return UV_EINVAL;
  }
  handle_.tcp.data = this;
  return status;
}

// libuv's raw mode still turns LF into CR LF on output; the host writes
// its line ends itself, so the terminal gets the bytes as they are. The
// mode that libuv saved before is the one given back at the end.
void CallerStream::keep_output_as_written() {
  int fd = -1;
  termios mode{};
  if (uv_fileno(reinterpret_cast<uv_handle_t*>(&handle_.tty), &fd) == 0 && tcgetattr(fd, &mode) == 0) {
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(fd, TCSADRAIN, &mode);
  }
}

bool CallerStream::peer(std::string& name, int& port) const {
  if (kind_ != Kind::kTcp) return false;
  sockaddr_storage address{};
  int length = sizeof address;
  if (uv_tcp_getpeername(&handle_.tcp, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    uv_ip4_name(v4, text, sizeof text);
    port = ntohs(v4->sin_port);
  } else if (address.ss_family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    uv_ip6_name(v6, text, sizeof text);
    port = ntohs(v6->sin6_port);
  } else {
    return false;
  }
  name = text;
  return true;
}

std::string CallerStream::peer_name() const {
  std::string address;
  int port = 0;
  return peer(address, port) ? address + ":" + std::to_string(port) : "";
}

std::string CallerStream::peer_address() const {
  std::string address;
  int port = 0;
  return peer(address, port) ? address : "";
}

void CallerStream::start() { resume(); }

void CallerStream::pause() {
  if (!reading_) return;
  reading_ = false;
  uv_read_stop(stream());
}

void CallerStream::resume() {
  if (reading_ || ended_ || closing_ || kind_ == Kind::kNone) return;
  reading_ = true;
  uv_read_start(stream(), on_alloc, on_read);
}

size_t CallerStream::queued_bytes() const {
  if (kind_ == Kind::kNone || output_fd_ >= 0) return 0;
  return uv_stream_get_write_queue_size(reinterpret_cast<const uv_stream_t*>(&handle_));
}

void CallerStream::on_alloc(uv_handle_t* handle, size_t, uv_buf_t* buffer) {
  CallerStream& self = *static_cast<CallerStream*>(handle->data);
  *buffer = uv_buf_init(self.read_buffer_, sizeof self.read_buffer_);
}

void CallerStream::on_read(uv_stream_t* stream, ssize_t count, const uv_buf_t* buffer) {
  CallerStream& self = *static_cast<CallerStream*>(stream->data);
  if (count > 0) {
    self.listener_.stream_data(std::string_view(buffer->base, static_cast<size_t>(count)));
    // What was read may hold a password: nothing of it stays behind.
    sodium_memzero(buffer->base, static_cast<size_t>(count));
  } else if (count < 0 && !self.ended_) {
    self.ended_ = true;
    self.pause();
    self.listener_.stream_ended(count == UV_EOF ? "hung up" : uv_strerror(static_cast<int>(count)));
  }
}

void CallerStream::write(std::string_view bytes) {
  if (!open() || bytes.empty()) return;
  if (output_fd_ >= 0) {
    if (!write_whole(output_fd_, bytes) && !ended_) {
      ended_ = true;
      pause();
      listener_.stream_ended(std::string("writing: ") + std::strerror(errno));
    }
    return;
  }
  // Most writes go out whole at once: tried first, they need no request,
  // no copy and no change to what the loop polls for.
  if (writes_in_flight_ == 0) {
    uv_buf_t whole = uv_buf_init(const_cast<char*>(bytes.data()), static_cast<unsigned>(bytes.size()));
    int written = uv_try_write(stream(), &whole, 1);
    if (written > 0) bytes.remove_prefix(static_cast<size_t>(written));
    if (bytes.empty()) return;
  }
  auto request = std::make_unique<WriteRequest>();
  request->bytes.assign(bytes);
  uv_buf_t buffer = uv_buf_init(request->bytes.data(), static_cast<unsigned>(request->bytes.size()));
  request->request.data = request.get();
  request->stream = this;
  if (uv_write(&request->request, stream(), &buffer, 1, on_written) == 0) {
    request.release();
    ++writes_in_flight_;
  }
}

void CallerStream::on_written(uv_write_t* done, int) {
  auto* request = static_cast<WriteRequest*>(done->data);
  CallerStream& self = *request->stream;
  delete request;
  if (--self.writes_in_flight_ == 0 && self.closing_ && self.keep_connection_) {
    self.close_handle();
    return;
  }
  if (!self.closing_) self.listener_.stream_drained();
}

void CallerStream::write_now(std::string_view bytes) {
  if (kind_ == Kind::kNone || closing_ || bytes.empty()) return;
  uv_buf_t buffer = uv_buf_init(const_cast<char*>(bytes.data()), static_cast<unsigned>(bytes.size()));
  uv_try_write(stream(), &buffer, 1);
}

void CallerStream::force_close() {
  if (kind_ == Kind::kNone) return;
  if (!closing_) {
    closing_ = true;
    if (kind_ == Kind::kTerminal) uv_tty_set_mode(&handle_.tty, UV_TTY_MODE_NORMAL);
  }
  close_handle();
}

void CallerStream::close_handle() {
  if (uv_is_closing(reinterpret_cast<uv_handle_t*>(stream()))) return;
  // libuv made the descriptor non-blocking; the flag belongs to the open
  // file that the program which handed it down shares, so it gets back
  // the blocking descriptor it gave.
  if (inherited_fd_ >= 0 && inherited_flags_ >= 0) fcntl(inherited_fd_, F_SETFL, inherited_flags_);
  uv_close(reinterpret_cast<uv_handle_t*>(stream()), [](uv_handle_t* handle) {
    static_cast<CallerStream*>(handle->data)->listener_.stream_closed();
  });
}

void CallerStream::close() {
  if (closing_) return;
  if (kind_ == Kind::kNone) {
    closing_ = true;
    listener_.stream_closed();  // nothing was ever opened
    return;
  }
  closing_ = true;
  if (kind_ == Kind::kTerminal) uv_tty_set_mode(&handle_.tty, UV_TTY_MODE_NORMAL);
  reading_ = true;
  pause();
  if (keep_connection_) {
    if (writes_in_flight_ == 0) close_handle();
    return;  // else on_written closes it
  }
  // A shutdown lets the queued writes go out before the handle closes.
  auto* request = new uv_shutdown_t;
  request->data = this;
  int status = uv_shutdown(request, stream(), [](uv_shutdown_t* done, int) {
    CallerStream& self = *static_cast<CallerStream*>(done->data);
    delete done;
    self.close_handle();
  });
  if (status != 0) {
    delete request;
    close_handle();
  }
}

}  // namespace host
