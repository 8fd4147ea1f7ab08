/*
 * Sits between a caller's socket bytes and the host, with libtelnet doing the protocol work. Both
 * directions end in on_event(): receive() yields typed data, answers and window or terminal news,
 * while send() and start_negotiation() yield bytes for the socket. handle() passes these to the
 * listener during the call itself, so the listener must be ready before the first call.
 */
#include "host/telnet/telnet_channel.h"

#include <libtelnet.h>

#include <stdexcept>

namespace host {
namespace {

// What this host agrees to: its own side (us) and the caller's (him).
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

}  // namespace

void TelnetChannel::TelnetFree::operator()(telnet_t* telnet) const { telnet_free(telnet); }

TelnetChannel::TelnetChannel(TelnetListener& listener) : listener_(listener) {
  // The `this` given here comes back as user_data in on_event(), which is how a plain C callback
  // finds its channel.
  telnet_.reset(telnet_init(kOptions, on_event, 0, this));
  if (!telnet_) throw std::runtime_error("telnet: libtelnet could not set up a connection");
}

TelnetChannel::~TelnetChannel() = default;

// Each request leaves through TELNET_EV_SEND and so reaches send_to_peer() before this returns.
void TelnetChannel::start_negotiation() {
  telnet_negotiate(telnet_.get(), TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_.get(), TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_.get(), TELNET_DO, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_.get(), TELNET_DO, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_.get(), TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_.get(), TELNET_DO, TELNET_TELOPT_NAWS);
  telnet_negotiate(telnet_.get(), TELNET_DO, TELNET_TELOPT_TTYPE);
}

void TelnetChannel::receive(std::string_view bytes) { telnet_recv(telnet_.get(), bytes.data(), bytes.size()); }

void TelnetChannel::send(std::string_view bytes) { telnet_send(telnet_.get(), bytes.data(), bytes.size()); }

void TelnetChannel::on_event(telnet_t*, ::telnet_event_t* event, void* user_data) {
  static_cast<TelnetChannel*>(user_data)->handle(*event);
}

void TelnetChannel::handle(::telnet_event_t& event) {
  switch (event.type) {
    case TELNET_EV_DATA:
      // The view points into libtelnet's buffer, so a listener that needs the bytes after the
      // callback must copy them.
      listener_.caller_data(std::string_view(event.data.buffer, event.data.size));
      break;
    case TELNET_EV_SEND:
      listener_.send_to_peer(std::string_view(event.data.buffer, event.data.size));
      break;
    case TELNET_EV_WILL:
      // The name may be asked for only once the peer has agreed to TTYPE; the flag keeps a
      // repeated WILL from asking again.
      if (event.neg.telopt == TELNET_TELOPT_TTYPE && !asked_type_) {
        asked_type_ = true;
        telnet_ttype_send(telnet_.get());
      }
      break;
    case TELNET_EV_SUBNEGOTIATION:
      if (event.sub.telopt == TELNET_TELOPT_NAWS && event.sub.size >= 4) {
        // Width and height come as two bytes each, high byte first: 1, 44, 0, 50 gives 1 * 256 +
        // 44 = 300 columns and 50 rows. Without the unsigned char step, a byte from 128 up could
        // turn negative and spoil the sum.
        auto byte = [&](size_t i) { return static_cast<uint16_t>(static_cast<unsigned char>(event.sub.buffer[i])); };
        listener_.window_size(static_cast<uint16_t>(byte(0) << 8 | byte(1)),
                              static_cast<uint16_t>(byte(2) << 8 | byte(3)));
      }
      break;
    case TELNET_EV_TTYPE:
      // The first name that is not empty stays; later ones are ignored.
      if (event.ttype.cmd == TELNET_TTYPE_IS && event.ttype.name != nullptr && terminal_type_.empty()) {
        terminal_type_ = event.ttype.name;
        listener_.terminal_type(terminal_type_);
      }
      break;
    case TELNET_EV_ERROR:
      listener_.protocol_error(event.error.msg != nullptr ? event.error.msg : "telnet error");
      break;
    default:
      break;  // warnings, other commands and options: nothing to do
  }
}

}  // namespace host
