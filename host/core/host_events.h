// What the core tells its front end: texts for a terminal, the deferred
// answers to interrupts, status texts, log lines, and the program starts
// that a door asks for. A front end implements HostEvents and hands it to
// its HostCore (host_core.h); the core makes every call from within a call
// of the front end into it.
#ifndef TALVO_HOST_CORE_HOST_EVENTS_H_
#define TALVO_HOST_CORE_HOST_EVENTS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registers.h"

namespace host {

// What the core tells its front end.
class HostEvents {
 public:
  virtual ~HostEvents() = default;
  // Bytes of a text message for the node's terminal.
  virtual void text(uint16_t node, std::string_view bytes) = 0;
  // The deferred answer to the slot's last interrupt.
  virtual void reply(int slot, const platform::Registers& registers) = 0;
  // The node's door took a message off its input channel (room for more).
  virtual void input_taken(uint16_t /*node*/) {}
  // A status text of the node's door.
  virtual void status(uint16_t /*node*/, std::string_view /*text*/) {}
  // A line for the host's log.
  virtual void log(std::string_view /*line*/) {}
  // The node's door asks for a secret line (service 6): the front end shows
  // the caller's next line masked and logs nothing of it.
  virtual void secret_line(uint16_t /*node*/) {}
  // The node's door says how long the caller's next answer is (service 8):
  // with 1, a front end may take the first key as the whole line.
  virtual void answer_length(uint16_t /*node*/, uint16_t /*length*/) {}
  // Starts the program `words[0]` (a plain name, already checked) with the
  // arguments words[1...] as the program of `slot` on `node`. True when it
  // started; false with the reason in `error`. This default starts nothing.
  virtual bool start_program(int /*slot*/, uint16_t /*node*/, const std::vector<std::string>& /*words*/,
                             std::string& error) {
    error = "this host starts no programs";
    return false;
  }
};

}  // namespace host

#endif  // TALVO_HOST_CORE_HOST_EVENTS_H_
