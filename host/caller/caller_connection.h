// One caller's connection, whatever its transport, from the first byte to
// the last: the host's line input (echo, editing, Enter) and the bounds on
// what may wait for a slow caller. The login (host/caller/login_session.h)
// has it first; a node (host/caller/node_session.h) takes it over.
//
//   CallerConnection connection(std::move(transport));
//   connection.set_user(login);          // gets each line, the window, the end
//   connection.start();
//   connection.write("Name: ");
//   connection.set_user(node);           // the same caller, now on a node
//   connection.close();                  // after what is queued
//
// A side line. While divert_keys(true), what the caller types goes to a
// second editor, side_editor() (plain echo, the same longest line), and its
// lines to ConnectionUser::caller_side_line(): the sysop's chat takes the
// caller's keys so, and editor() keeps the line it had, its echo and its
// one-key hint for when the keys come back (divert_keys(false), which also
// forgets what the side line held).
//
// Last words. set_last_words() gives bytes (the board's goodbye screen)
// that close() sends after everything else, unless the caller has hung up
// or the connection broke; force_close() drops them with the rest.
//
// Held output. hold() keeps bytes back (a door's texts) so that many go
// out in one write: flush() sends them, and so does any write() (ahead of
// its own bytes, in one write) and close(). force_close() drops them.
//
// Bounds. Output waiting for the caller to read: above 64 KiB nothing more
// is read from the caller (so a flood of keys that each make an echo or a
// prompt stops at the socket) until it is down to 16 KiB; above 1 MiB (a
// door writing to a caller who reads nothing) the call ends at once. A user
// may hold input too (the node does while lines wait for the door). One
// read is at most 4 KiB, so what a read adds is bounded as well. What the
// keys of one read make (echoes, prompts) goes out as one write, so that
// thousands of tiny writes never wait for the loop to free them. Of the
// terminal type a transport reports, a name's worth is kept (at most 40
// bytes, host/terminal/terminal_type.h), whatever the way in.
#ifndef TALVO_HOST_CALLER_CALLER_CONNECTION_H_
#define TALVO_HOST_CALLER_CALLER_CONNECTION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "host/terminal/line_editor.h"
#include "host/caller/caller_transport.h"

namespace host {

class ConnectionUser {
 public:
  virtual ~ConnectionUser() = default;
  // A key came (before the lines it completes).
  virtual void caller_typed() {}
  // One finished line; the user wipes it when it may hold a secret.
  virtual void caller_line(std::string line) = 0;
  // One finished line of the side editor (while the keys are diverted).
  virtual void caller_side_line(std::string /*line*/) {}
  // What the keys of one read made (echoes) waits in the connection after
  // they finished a line: true when the user sends it soon with its own
  // answer to the line (by flush(), within a short bound), false to have
  // it written now.
  virtual bool hold_echo_for_answer() { return false; }
  virtual void caller_window(uint16_t /*columns*/) {}
  virtual void caller_terminal_type(std::string_view /*name*/) {}
  // The caller hung up, or the connection broke or overflowed: the user
  // ends the call (the connection is closing already).
  virtual void caller_gone(std::string_view why) = 0;
  // Every handle has closed; the connection may go.
  virtual void connection_closed() = 0;
};

class CallerConnection : private TransportListener {
 public:
  static constexpr size_t kLongestLine = 79;
  static constexpr size_t kPauseAtOutputBytes = 64 * 1024;
  static constexpr size_t kResumeAtOutputBytes = 16 * 1024;
  static constexpr size_t kMostOutputBytes = 1024 * 1024;

  explicit CallerConnection(std::unique_ptr<CallerTransport> transport);
  ~CallerConnection() override;
  CallerConnection(const CallerConnection&) = delete;
  CallerConnection& operator=(const CallerConnection&) = delete;

  void set_user(ConnectionUser& user) { user_ = &user; }
  void start();
  LineEditor& editor() { return editor_; }
  LineEditor& side_editor() { return side_editor_; }
  void divert_keys(bool to_side);
  bool keys_diverted() const { return diverted_; }
  void write(std::string_view bytes);
  void hold(std::string_view bytes);
  void flush() { write({}); }
  void set_last_words(std::string bytes) { last_words_ = std::move(bytes); }
  size_t held_bytes() const { return pending_.size(); }
  // While held, nothing is read from the caller.
  void hold_input(bool hold);
  void close();
  void force_close();
  bool open() const { return !closing_; }
  bool closed() const { return closed_; }

  const std::string& address() const { return address_; }
  const std::string& peer_name() const { return peer_name_; }
  // As the terminal named itself, cut to a name (terminal_type_as_kept).
  const std::string& terminal_type() const { return terminal_type_; }
  uint16_t columns() const { return columns_; }

 private:
  // TransportListener
  void transport_keys(std::string_view bytes) override;
  void transport_window(uint16_t columns, uint16_t rows) override;
  void transport_terminal_type(std::string_view name) override;
  void transport_drained() override;
  void transport_ended(std::string_view why) override;
  void transport_closed() override;

  void update_reading();
  void send(std::string_view bytes);
  void send_pending();
  void end(std::string_view why);

  std::unique_ptr<CallerTransport> transport_;
  ConnectionUser* user_ = nullptr;
  LineEditor editor_{kLongestLine};
  LineEditor side_editor_{kLongestLine};
  bool diverted_ = false;
  std::string address_;
  std::string peer_name_;
  std::string terminal_type_;
  uint16_t columns_ = 80;
  // Bytes for the caller not yet written: held door texts, and output
  // made while one read of keys is handled.
  std::string pending_;
  std::string last_words_;  // sent by close()
  bool batching_ = false;
  bool started_ = false;
  bool output_full_ = false;
  bool input_held_ = false;
  bool reading_paused_ = false;
  bool ended_ = false;
  bool closing_ = false;
  bool closed_ = false;
};

}  // namespace host

#endif  // TALVO_HOST_CALLER_CALLER_CONNECTION_H_
