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
  // Sends `length` bytes of text as one type-1 message to `node` on `channel`.
  void send_text(uint16_t channel, uint16_t node, const char* text, size_t length);
  [[noreturn]] void end_door();

  platform::Machine& machine_;
  HostContext context_;
};

}  // namespace hostlink

#endif  // TALVO_HOSTLINK_HOSTLINK_H_
