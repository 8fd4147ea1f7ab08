// The door's side of the host's message service: the one header a door
// includes.
//
// A door creates one HostLink over its machine, calls host_attach() first of
// all, and from then on talks to its caller with host_printf() and
// host_read_line():
//
//   hostlink::HostLink link(machine);
//   link.host_attach();                       // ends the door when no host
//   link.host_printf("\rHello %s", name);
//   char answer[3];
//   link.host_read_line(answer, 2);           // the caller's next line
//
// Beyond these two, a door can talk to other nodes and channels, send long
// and status texts, ask for keys, values and timed input, send control and
// node messages, look users up, and start a child door (the further
// terminal services and the node and door services below).
//
// Ending the door. The host link never calls exit(): when the door must end
// (no host, no start message, a stop message during a wait) it throws
// DoorEnd, which the door's main catches and turns into its exit code. So an
// in-process host can run a door many times over.
//
// Waits. Deadlines are measured on the machine's monotonic clock, so no wait
// hangs when the time of day rolls over at midnight.
#ifndef TALVO_HOSTLINK_HOSTLINK_H_
#define TALVO_HOSTLINK_HOSTLINK_H_

#include <cstdarg>
#include <cstdint>
#include <string>

#include "hostlink/layout.h"
#include "platform/machine.h"
#include "platform/memory.h"

namespace hostlink {

using platform::FarAddress;

// Thrown to end the door with an exit code through the normal program end.
struct DoorEnd {
  int code = 0;
};

// What host_attach learns, kept for the whole run.
struct HostContext {
  uint16_t input_channel = 0;
  uint16_t request_channel = 0;
  uint16_t node_number = 0;
  uint16_t node_count = 0;
  FarAddress user_table;
  FarAddress node_table;
  FarAddress aux_address;
  FarAddress caller;      // user_table + node_number * 620
  FarAddress node_entry;  // node_table + node_number * 100
  uint16_t program_index = 0;
  uint8_t start_message[start_message::kSize] = {};
  FarAddress program_table;
};

// Console line written when no host answers the presence check.
constexpr const char* kHostAbsentText = "Vindel BBS not running.";
// How long host_attach waits for the start message.
constexpr int64_t kAttachWaitMs = 20000;
// How long host_send waits before trying a busy channel again.
constexpr int kBusyRetryMs = 2;
// The longest text a text query gives (a reply is taken at most 200 bytes).
constexpr uint16_t kLargestQueryText = kTextReplySize - kMessageHeaderSize;
// The most text bytes one text message carries: header and NUL must fit.
constexpr size_t kLargestTextPiece = kMessageBufferSize - kMessageHeaderSize - 1;
// Texts up to this length go through the message buffer in host_put_text.
constexpr size_t kLargestPlainText = 1000;

class HostLink {
 public:
  explicit HostLink(platform::Machine& machine);
  HostLink(const HostLink&) = delete;
  HostLink& operator=(const HostLink&) = delete;

  // --- Interrupt services -------------------------------------------------
  // The host's answer to the presence check: BX when AX = 1956h, else 0.
  uint16_t host_present();
  void host_yield();
  uint16_t host_service_2(uint16_t value);
  uint16_t host_service_3(uint16_t value);
  uint16_t host_service_4(uint16_t value);
  void host_service_5(uint16_t value);
  void host_service_6();
  uint16_t host_service_7(FarAddress address, uint16_t value);
  void host_service_8(uint16_t value);
  void host_service_9(uint16_t value);
  uint16_t host_message_waiting(uint16_t channel);
  uint16_t host_put_message(uint16_t channel, FarAddress message, uint16_t length);
  uint16_t host_get_message(uint16_t channel, FarAddress buffer, uint16_t most_bytes);
  void host_begin_start();
  void host_end_start();
  uint16_t host_start_program(FarAddress command_line, uint16_t value);
  void host_service_16();
  uint16_t host_own_program_index(FarAddress cell);
  void host_program_table(FarAddress cell);
  int16_t host_poll_start();
  uint16_t host_service_20(uint16_t bx, FarAddress address, uint16_t cx);
  uint16_t host_service_21(uint16_t bx, FarAddress address, uint16_t cx);
  uint16_t host_service_22(FarAddress address, uint16_t cx, uint16_t dx);
  uint16_t host_service_23(FarAddress address, uint16_t cx, uint16_t dx);
  uint16_t host_service_24(uint16_t value);

  // --- Context, messages and text I/O -----------------------------------
  // Attaches to the host: presence check, own program index, program table,
  // then up to 20 seconds of waiting for the start message on channel 1.
  // Returns the node number; throws DoorEnd{0} when there is no host (after
  // writing kHostAbsentText and a line end to the console), when no start
  // message comes in time, or when a stop message comes instead.
  uint16_t host_attach();
  // Hands the message to the channel, trying again every 2 ms while the
  // channel is busy. Returns the host's last answer, never -1.
  uint16_t host_send(uint16_t channel, FarAddress message, uint16_t length);
  // Takes the channel's next message, at most `most_bytes` of it. Returns the
  // host's answer (the number of bytes copied), never -2.
  uint16_t host_receive(uint16_t channel, FarAddress buffer, uint16_t most_bytes);
  // Formats one text and sends it to the caller's terminal. A text longer than
  // the message buffer holds (1395 bytes) is sent as several messages, in
  // order, so nothing is lost. Returns the text's whole length.
  int host_printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int host_vprintf(const char* format, va_list arguments);
  // Waits for the caller's next line (input messages of type 1; a stop
  // message ends the door; other types are dropped), cuts it after `max`
  // characters and copies it with its NUL into `buffer`, which holds max + 1
  // bytes. Returns the length copied.
  uint16_t host_read_line(char* buffer, uint16_t max);

  // --- Further terminal services (terminal_services.cpp) ----------------
  // Every wait for a message below ends the door (DoorEnd{0}) when a stop
  // message comes. Texts that do not fit the message buffer (more than 1395
  // bytes) are sent as several text messages in turn, except status texts,
  // which are cut to 1395 bytes: each status text replaces the last one.

  // As host_printf, for the terminal of `node`.
  int host_printf_to(uint16_t node, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // The text and a carriage return; returns the length including the "\r".
  int host_put_line(const char* text);
  // Up to 1000 characters go as one text message; a longer text goes as a
  // long text to the caller's node alone (several in turn when it is longer
  // than the door's long-text area). Returns the text's length.
  int host_put_text(const char* text);
  int host_put_text_to(uint16_t node, const char* text);
  // Hands the host the NUL-terminated text at `text` for the nodes listed at
  // `node_list` (16-bit numbers ended by 255; at most node_count of them, and
  // never more than 64, are taken), then yields until the host has set the
  // completion word. Text and list must stay unchanged until then.
  void host_put_long_text(FarAddress text, FarAddress node_list);
  // A text message to the caller's node, put on `channel` instead of 0.
  int host_put_text_on(const char* text, uint16_t channel);
  // A status text (type 18), then one yield. Returns the length sent.
  int host_status(const char* text);
  void host_status_printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A key request: the host answers 4000h + the next key typed, or 0.
  uint16_t host_poll_key();
  // Polls until a key (a value from 4000h to 7FFFh) comes, yielding between.
  uint16_t host_wait_key();
  // A value request: the host answers the caller's minutes left (7FFFh: no
  // limit).
  uint16_t host_request_value();
  // Waits at most `seconds` for a line that the host sends on its own; cuts
  // and copies it as host_read_line does. -1 when the time runs out (at once
  // for 0 seconds or less); the buffer is then left as it was.
  int host_read_line_timed(char* buffer, uint16_t max, int16_t seconds);
  // Text queries: the host answers with a text (the caller's next line when
  // one waits), which is copied with its NUL into `buffer` (at least
  // kLargestQueryText + 1 bytes). No answer within 10 seconds (5 for the
  // brief query) gives the empty text. Return the text's length.
  uint16_t host_query_text(char* buffer);
  uint16_t host_query_text_brief(char* buffer);

  // --- Node and door services (node_services.cpp) -----------------------
  // 1 when a used program-table entry has exactly this name, else 0.
  int program_running(const char* name);
  // Writes the name into the door's own program-table entry, cut to the 43
  // characters that the entry holds.
  void set_program_name(const char* name);
  // Control messages; their meanings are the host's (host/core/host_core.h).
  uint16_t host_control_5(uint16_t value);
  uint16_t host_control_7(uint16_t value);
  uint16_t host_control_8(uint16_t value);
  uint16_t host_control_13(uint16_t value);
  uint16_t host_control_14(uint16_t value);
  uint16_t host_control_19(uint16_t value);
  uint16_t host_control_20(uint16_t value);
  uint16_t host_control_22();
  // Node messages.
  uint16_t host_node_message_29(uint16_t first, uint16_t second);
  // Returns when the host has set the completion word.
  void host_node_request_30(uint16_t first, uint16_t second, FarAddress address);
  uint16_t host_node_message_31(uint16_t value);
  uint16_t host_node_message_32(uint16_t value);
  uint16_t host_node_flag(uint16_t flag);
  // A record request; returns the result word that the host wrote.
  uint16_t host_record_request(uint16_t operation, uint16_t mode, FarAddress record_buffer,
                               FarAddress size_word, FarAddress key_block, uint16_t value);
  // Finds the user by name (at most 31 characters count) and reads the
  // 620-byte record into `record_buffer`. Returns the host's result of the
  // second request (1: read).
  uint16_t fetch_user_record(const char* name, FarAddress record_buffer);
  // Starts the command line as a child program on this node and hands it
  // the door's start message. Returns the child's program index, or -1 when
  // the start failed (also for a command line of more than 127 characters,
  // which the door's command-line area cannot hold).
  int start_door(const char* command_line, uint16_t value);
  // start_door with the node's activity text set to the program's name,
  // then waits for the child to end; restores the activity text.
  int run_door(const char* command_line, uint16_t value);
  // Yields until the entry `program_index` of the program table is free (at
  // once for an index past the table's 64 entries).
  void wait_program_end(uint16_t program_index);
  // A node number, or the start of a caller's name, at the start of `text`.
  // Returns the node or -1; stores the position after the reference and its
  // white space in *after (not for a text that names no caller; `after` may
  // be null). A number too long for its integer is out of range.
  int parse_node_reference(const char* text, const char** after);

  // --- The host's tables, read anew at every call -----------------------
  const HostContext& context() const { return context_; }
  // The node's ansi flag is greater than 0.
  bool ansi() const;
  std::string caller_name() const;
  uint16_t screen_width() const;
  uint8_t caller_flags() const;

  platform::Machine& machine() { return machine_; }
  platform::Memory& memory() { return machine_.memory(); }
  // The far address of an offset in the door's own data segment.
  FarAddress door_address(uint16_t offset) const {
    return FarAddress{offset, machine_.data_segment()};
  }
  FarAddress message_buffer() const;

 private:
  platform::Registers call(uint8_t service, platform::Registers registers);
  // Sends `length` bytes of text as messages of `type` to `node` on
  // `channel`: one message, or several in turn when the text does not fit.
  void send_text(uint16_t channel, uint16_t type, uint16_t node, const char* text, size_t length);
  // Cuts the received input line after `max` characters and copies it with
  // its NUL into `buffer`. Returns the length copied.
  uint16_t copy_line(uint16_t received, char* buffer, uint16_t max);
  // The formatted text.
  static std::string format_text(const char* format, va_list arguments);
  // Sends a 2-byte input request and waits for the reply of `reply_type`,
  // taking at most `most_bytes` of each message; leaves it in the buffer.
  void request_reply(uint16_t request_type, uint16_t reply_type, uint16_t most_bytes);
  uint16_t query_text(uint16_t request_type, uint16_t reply_type, int64_t wait_ms, char* buffer);
  // Sets the completion word to 0; call before sending what the host completes.
  FarAddress reset_completion();
  // Yields until the host has set the completion word.
  void await_completion();
  uint16_t send_control(uint16_t type, uint16_t value);
  // Fills the 18-byte node message in the message buffer; returns its address.
  FarAddress fill_node_message(uint16_t type, uint16_t first, uint16_t second);
  uint16_t send_node_message(uint16_t type, uint16_t first, uint16_t second);
  [[noreturn]] void end_door();

  platform::Machine& machine_;
  HostContext context_;
};

}  // namespace hostlink

#endif  // TALVO_HOSTLINK_HOSTLINK_H_
