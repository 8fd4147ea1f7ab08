/*
 * Plays the caller's side of telnet. read_more() passes each received byte to parse(), which adds
 * data to `data_`, records commands in `commands_` and replies to negotiation on the spot. The
 * parser's state is kept in members, so a command split across reads is still understood. Replies
 * go out only while a test is reading, so a host that waits for them needs the test to be in one
 * of the waits.
 */
#include "tests/telnet/telnet_test_client.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace testing_support {
namespace {

constexpr unsigned char kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
constexpr unsigned char kEcho = 1, kSga = 3, kBinary = 0, kTtype = 24, kNaws = 31;

}  // namespace

TelnetTestClient::TelnetTestClient(int port, Options options)
    : SocketTestClient(options.from, port, options.to), options_(std::move(options)) {}

// Sends each value as two bytes, high byte first: 80 goes out as 0, 80 and 255 as 0, 255, 255.
void TelnetTestClient::send_window(uint16_t columns, uint16_t rows) {
  std::string bytes = {static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kNaws)};
  for (uint16_t value : {columns, rows}) {
    for (unsigned char byte : {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value & 0xff)}) {
      bytes.push_back(static_cast<char>(byte));
      if (byte == kIac) bytes.push_back(static_cast<char>(kIac));  // doubled inside SB too
    }
  }
  bytes += {static_cast<char>(kIac), static_cast<char>(kSe)};
  send_raw(bytes);
}

bool TelnetTestClient::read_more(int timeout_ms) {
  if (fd_ < 0 || closed_) return false;
  pollfd ready{fd_, POLLIN, 0};
  int status = poll(&ready, 1, timeout_ms);
  // True means that waiting may go on, which holds for a timeout or an interrupted poll() too; the
  // callers watch the deadline.
  if (status <= 0) return status == 0 || errno == EINTR;
  char buffer[4096];
  ssize_t count = recv(fd_, buffer, sizeof buffer, 0);
  if (count <= 0) {
    closed_ = true;
    return false;
  }
  for (ssize_t i = 0; i < count; ++i) parse(static_cast<unsigned char>(buffer[i]));
  return true;
}

void TelnetTestClient::parse(unsigned char byte) {
  // 0 is plain data, 1 follows an IAC, 2 waits for the option after a verb, 3 is inside a
  // subnegotiation and 4 follows an IAC in there.
  switch (state_) {
    case 0:
      if (byte == kIac) {
        state_ = 1;
      } else {
        data_.push_back(static_cast<char>(byte));
      }
      break;
    case 1:
      // A doubled IAC stands for one data byte of 255.
      if (byte == kIac) {
        data_.push_back(static_cast<char>(kIac));
        state_ = 0;
      } else if (byte >= kWill && byte <= kDont) {
        verb_ = byte;
        state_ = 2;
      } else if (byte == kSb) {
        sub_.clear();
        state_ = 3;
      } else {
        commands_ += {static_cast<char>(kIac), static_cast<char>(byte)};
        state_ = 0;
      }
      break;
    case 2:
      commands_ += {static_cast<char>(kIac), static_cast<char>(verb_), static_cast<char>(byte)};
      answer(verb_, byte);
      state_ = 0;
      break;
    case 3:
      if (byte == kIac) {
        state_ = 4;
      } else {
        sub_.push_back(static_cast<char>(byte));
      }
      break;
    case 4:
      if (byte == kSe) {
        subnegotiation();
        state_ = 0;
      } else {
        // Here too a doubled IAC leaves a single 255 in `sub_`.
        sub_.push_back(static_cast<char>(byte));
        state_ = 3;
      }
      break;
  }
}

void TelnetTestClient::answer(unsigned char verb, unsigned char option) {
  // The verbs run from 251 to 254, so the index is 0 to 3; parse() lets no other value through.
  // Each pair of verb and option is answered once, which keeps the two sides from acknowledging
  // each other forever.
  bool& done = answered_[option][verb - kWill];
  if (done) return;
  done = true;
  auto reply = [&](unsigned char reply_verb) {
    send_raw(std::string{static_cast<char>(kIac), static_cast<char>(reply_verb), static_cast<char>(option)});
  };
  bool known = option == kEcho || option == kSga || option == kBinary || option == kTtype || option == kNaws;
  if (verb == kWill) reply(known ? kDo : kDont);
  if (verb == kDo) {
    // The host may echo, so its WILL ECHO gets a DO, but this side refuses to echo itself. WONT
    // and DONT get no reply.
    reply(known && option != kEcho ? kWill : kWont);
    // The size follows the WILL at once, as the host can't know it before.
    if (option == kNaws) send_window(options_.columns, options_.rows);
  }
}

void TelnetTestClient::subnegotiation() {
  commands_ += std::string{static_cast<char>(kIac), static_cast<char>(kSb)} + sub_;
  // The reply has 0 (IS) where the request has 1 (SEND), followed by the terminal's name.
  if (sub_.size() >= 2 && static_cast<unsigned char>(sub_[0]) == kTtype && sub_[1] == 1) {  // SEND
    send_raw(std::string{static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kTtype), 0} +
             options_.terminal_type + std::string{static_cast<char>(kIac), static_cast<char>(kSe)});
  }
}

// Returns an empty string on success, else the missing step and the text shown so far. Nothing is
// taken on the way, so a prompt still pending from before would satisfy a wait at once. Pass false
// for `wait_for_name` when the name prompt has been taken already.
std::string log_in(TelnetTestClient& caller, const std::string& name, const std::string& password,
                   bool wait_for_name, const std::string& charset) {
  auto failed = [&](const std::string& what) { return "no " + what + "; shown: " + caller.pending(); };
  if (wait_for_name && !caller.wait_for("Name: ")) return failed("name prompt");
  caller.send_line(name);
  if (!caller.wait_for("Password: ")) return failed("password prompt");
  caller.send_line(password);
  // The answer waits for the password's hash, slow by design, behind other
  // callers' hashes on a loaded machine.
  if (!caller.wait_for("Use ANSI colour (Y/N) [", 60000)) return failed("ANSI question");
  caller.send_line("n");
  if (!caller.wait_for("(C/U) [")) return failed("charset question");
  caller.send_line(charset);
  return "";
}

}  // namespace testing_support
