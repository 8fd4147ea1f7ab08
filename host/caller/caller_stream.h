// One caller's byte stream on the libuv loop: an accepted TCP connection,
// an inherited socket or pipe, or a terminal (switched to raw mode, and back
// to the mode it had when the stream closes).
//
//   CallerStream stream(loop, listener);
//   stream.accept_from(server)  or  stream.open_fd(fd);
//   stream.set_output_fd(1);     // a terminal read on 0 is written on 1
//   stream.start();              // -> listener.stream_data(...)
//   stream.write(bytes);         // queued, in order
//   stream.pause(); stream.resume();   // stop and go on reading
//   stream.close();              // after what is queued; -> stream_closed()
//
// The end of input or a read error is reported once as stream_ended(); the
// owner then closes the stream. The object must outlive stream_closed().
//
// Closing normally ends the connection (a TCP shutdown after the queued
// writes). With keep_connection() the queued writes go out and only this
// process lets go of the descriptor: for a connection that another program
// (the BBS that started the door) still owns. A descriptor of open_fd()
// gets its file status flags back (libuv makes it non-blocking), since the
// program that handed it down shares them.
#ifndef TALVO_HOST_CALLER_CALLER_STREAM_H_
#define TALVO_HOST_CALLER_CALLER_STREAM_H_

#include <uv.h>

#include <string>
#include <string_view>

namespace host {

class CallerStreamListener {
 public:
  virtual ~CallerStreamListener() = default;
  virtual void stream_data(std::string_view bytes) = 0;
  virtual void stream_ended(std::string_view why) = 0;
  virtual void stream_closed() = 0;
  // A queued write has been taken by the peer.
  virtual void stream_drained() {}
};

class CallerStream {
 public:
  CallerStream(uv_loop_t* loop, CallerStreamListener& listener);
  CallerStream(const CallerStream&) = delete;
  CallerStream& operator=(const CallerStream&) = delete;

  // 0, or a libuv error code.
  int accept_from(uv_stream_t* server);
  int open_fd(int fd);
  void set_output_fd(int fd) { output_fd_ = fd; }
  void keep_connection() { keep_connection_ = true; }
  bool is_terminal() const { return kind_ == Kind::kTerminal; }
  // "address:port" of a TCP peer, else "".
  std::string peer_name() const;
  // The address alone, else "".
  std::string peer_address() const;

  void start();
  // Stops reading until resume() (nothing after the end of input).
  void pause();
  void resume();
  void write(std::string_view bytes);
  // Writes what the socket takes at once, queueing nothing (a refusal that
  // must not hold its descriptor); the rest is dropped.
  void write_now(std::string_view bytes);
  // Bytes written but still waiting in this process for the peer.
  size_t queued_bytes() const;
  void close();
  // Closes at once, dropping what is still queued (a peer that reads
  // nothing must not hold its node).
  void force_close();
  bool open() const { return kind_ != Kind::kNone && !closing_; }

 private:
  enum class Kind { kNone, kTcp, kPipe, kTerminal };
  static void on_alloc(uv_handle_t* handle, size_t suggested, uv_buf_t* buffer);
  static void on_read(uv_stream_t* stream, ssize_t count, const uv_buf_t* buffer);
  uv_stream_t* stream() { return reinterpret_cast<uv_stream_t*>(&handle_); }
  void close_handle();
  bool peer(std::string& address, int& port) const;
  void keep_output_as_written();
  static void on_written(uv_write_t* request, int status);

  uv_loop_t* loop_;
  CallerStreamListener& listener_;
  union {
    uv_tcp_t tcp;
    uv_pipe_t pipe;
    uv_tty_t tty;
  } handle_{};
  Kind kind_ = Kind::kNone;
  int output_fd_ = -1;  // -1: write on the stream itself
  int inherited_fd_ = -1;     // the descriptor of open_fd()
  int inherited_flags_ = -1;  // its file status flags before libuv's
  bool closing_ = false;
  bool keep_connection_ = false;
  int writes_in_flight_ = 0;
  bool ended_ = false;
  bool reading_ = false;
  char read_buffer_[4096];
};

}  // namespace host

#endif  // TALVO_HOST_CALLER_CALLER_STREAM_H_
