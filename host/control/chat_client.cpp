/*
 * Relays chat lines both ways between standard input and the host's control socket until one side
 * ends the chat. run_chat() connects, then calls begin() before run(): begin() waits for the
 * host's one-line verdict and leaves any later bytes in from_host_, which run() empties before its
 * poll loop. That loop passes socket data to read_host() and typed data to read_sysop(), whose
 * Step says whether to carry on, stop or fail. Ending from the keyboard takes two phases:
 * end_chat() sends "end" and sets ended_, then the loop waits for the host to close.
 */
#include "host/control/chat_client.h"

#include <errno.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <optional>
#include <vector>

#include "host/control/control_client.h"
#include "host/control/control_protocol.h"
#include "host/control/control_socket.h"
#include "host/control/node_listing.h"

namespace host::control {
namespace {

constexpr char kEndKey = 0x1d;        // Ctrl-]
constexpr char kInterruptKey = 0x03;  // Ctrl-C

// Standard input's terminal, with Ctrl-] and Ctrl-C ending a line at once
// (as bytes, not signals); set back as it was when this goes.
class ChatTerminal {
 public:
  // A terminal in line mode hands over input when a line ends, so the two keys are made extra line
  // ends and reach read_sysop() as bytes without Enter. With ISIG cleared, Ctrl-C cannot kill the
  // process before the destructor restores the terminal. For a pipe or a file nothing is changed
  // and set_ stays false.
  ChatTerminal() {
    if (isatty(0) == 0 || tcgetattr(0, &saved_) != 0) return;
    termios chat = saved_;
    chat.c_cc[VEOL] = kEndKey;
    chat.c_cc[VEOL2] = kInterruptKey;
    chat.c_lflag &= ~ISIG;
    set_ = tcsetattr(0, TCSANOW, &chat) == 0;
  }
  ~ChatTerminal() {
    if (set_) tcsetattr(0, TCSANOW, &saved_);
  }
  ChatTerminal(const ChatTerminal&) = delete;
  ChatTerminal& operator=(const ChatTerminal&) = delete;

 private:
  termios saved_{};
  bool set_ = false;
};

// The first `most` bytes of UTF-8 text, never half of a character.
std::string first_bytes(std::string text, size_t most) {
  if (text.size() <= most) return text;
  // A byte of the form 10xxxxxx continues a character, so the cut moves back until the first
  // dropped byte starts one. With most = 512 and a two-byte character at offsets 511 and 512, cut
  // becomes 511 and the whole character goes.
  size_t cut = most;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

class ChatClient {
 public:
  explicit ChatClient(ControlConnection& connection) : connection_(connection) {}

  // The chat's request and the host's first answer: false, with the reason
  // in `error`, when there is no chat.
  bool begin(int node, std::string& error);
  // Until either side ends the chat: false with the reason in `error` when
  // the connection failed.
  bool run(std::string& error);

 private:
  // kOver is an ending that run() reports as success; kFailed comes with the reason in `error`.
  enum class Step { kGoOn, kOver, kFailed };
  Step read_host(std::string& error);
  Step take_host_line(std::string_view line, std::string& error);
  Step read_sysop(std::string& error);
  Step end_chat(std::string& error);

  ControlConnection& connection_;
  std::string caller_;
  // Bytes received but not yet taken as a line, so a line split over several reads is joined here.
  std::string from_host_;
  std::string typed_;
  bool ended_ = false;  // the sysop has ended the chat; the host closes next
};

bool ChatClient::begin(int node, std::string& error) {
  Request request;
  request.kind = Request::Kind::kChat;
  request.node = node;
  if (!connection_.send(encode_line(request_fields(request)), error)) return false;
  // One deadline covers the whole wait, so an answer that trickles in cannot extend it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
  while (from_host_.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{connection_.fd(), POLLIN, 0};
    const int polled = left.count() > 0 ? poll(&ready, 1, static_cast<int>(left.count())) : 0;
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) {
      error = "the host did not answer within " + std::to_string(kAnswerTimeoutMs / 1000) + " seconds";
      return false;
    }
    char buffer[4096];
    // After a failed poll the read is skipped, so errno still holds poll's reason for the message
    // below.
    const ssize_t count = polled < 0 ? -1 : ::read(connection_.fd(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      error = count == 0 ? "the host closed the connection without an answer"
                         : std::string("reading the answer: ") + std::strerror(errno);
      return false;
    }
    from_host_.append(buffer, static_cast<size_t>(count));
    if (from_host_.size() > kLongestAnswer) {
      error = "the host's answer is longer than " + std::to_string(kLongestAnswer) + " bytes";
      return false;
    }
  }
  const size_t end = from_host_.find('\n');
  auto fields = decode_line(std::string_view(from_host_).substr(0, end));
  // Only the answer is removed. Chat lines from the same read must stay for run(), since poll does
  // not report bytes that were already read.
  from_host_.erase(0, end + 1);
  if (!fields || fields->size() < 2 || ((*fields)[0] != "ok" && (*fields)[0] != "error")) {
    error = "the host's answer is garbled";
    return false;
  }
  if ((*fields)[0] == "error") {
    error = (*fields)[1];
    return false;
  }
  caller_ = fields->size() > 2 ? (*fields)[2] : "caller";
  std::cout << printable((*fields)[1]) << "\n" << std::flush;
  return true;
}

bool ChatClient::run(std::string& error) {
  ChatTerminal terminal;
  // Lines that came with the answer.
  for (size_t end; (end = from_host_.find('\n')) != std::string::npos;) {
    const std::string line = from_host_.substr(0, end);
    from_host_.erase(0, end + 1);
    if (Step step = take_host_line(line, error); step != Step::kGoOn) return step == Step::kOver;
  }
  const auto patience = std::chrono::milliseconds(kAnswerTimeoutMs);
  auto ended_at = std::chrono::steady_clock::time_point();
  for (;;) {
    std::vector<pollfd> ready = {{connection_.fd(), POLLIN, 0}};
    // Once the chat is ended, standard input is left out: at its end it would be ready on every
    // poll, and end_chat() would send "end" again and again.
    if (!ended_) ready.push_back({0, POLLIN, 0});
    int timeout = -1;
    if (ended_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ended_at + patience -
                                                                              std::chrono::steady_clock::now());
      if (left.count() <= 0) return true;  // the sysop is done; the host was slow to close
      timeout = static_cast<int>(left.count());
    }
    const int polled = poll(ready.data(), ready.size(), timeout);
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) {
      error = std::string("waiting for the chat: ") + std::strerror(errno);
      return false;
    }
    Step step = Step::kGoOn;
    // The host goes first, so if it has just ended the chat, the sysop's pending input is neither
    // read nor sent.
    if (ready[0].revents != 0) step = read_host(error);
    if (step == Step::kGoOn && ready.size() > 1 && ready[1].revents != 0) {
      step = read_sysop(error);
      // Standard input is polled only while ended_ is false, so the time is set once and the
      // patience is not renewed.
      if (ended_) ended_at = std::chrono::steady_clock::now();
    }
    if (step != Step::kGoOn) return step == Step::kOver;
  }
}

ChatClient::Step ChatClient::read_host(std::string& error) {
  char buffer[4096];
  const ssize_t count = ::read(connection_.fd(), buffer, sizeof buffer);
  if (count < 0 && errno == EINTR) return Step::kGoOn;
  if (count <= 0) {
    // After the sysop's "end", a close or even a read error counts as the normal ending.
    if (ended_) {
      std::cout << "The chat is over.\n" << std::flush;
      return Step::kOver;
    }
    error = count == 0 ? "the host closed the chat without a word"
                       : std::string("reading from the host: ") + std::strerror(errno);
    return Step::kFailed;
  }
  from_host_.append(buffer, static_cast<size_t>(count));
  for (size_t end; (end = from_host_.find('\n')) != std::string::npos;) {
    const std::string line = from_host_.substr(0, end);
    from_host_.erase(0, end + 1);
    if (Step step = take_host_line(line, error); step != Step::kGoOn) return step;
  }
  // Complete lines are gone by now, so the limit applies to one unfinished line and not to the
  // chat's total.
  if (from_host_.size() > kLongestAnswer) {
    error = "a line from the host is longer than " + std::to_string(kLongestAnswer) + " bytes";
    return Step::kFailed;
  }
  return Step::kGoOn;
}

ChatClient::Step ChatClient::take_host_line(std::string_view line, std::string& error) {
  auto fields = decode_line(line);
  if (fields && fields->size() == 2 && (*fields)[0] == "line") {
    std::cout << printable(caller_) << ": " << printable((*fields)[1]) << "\n" << std::flush;
    return Step::kGoOn;
  }
  if (fields && !fields->empty() && (*fields)[0] == "end") {
    const std::string why = fields->size() > 1 ? printable((*fields)[1]) : "";
    std::cout << "The chat is over" << (why.empty() ? "." : ": " + why) << "\n" << std::flush;
    return Step::kOver;
  }
  error = "the host's chat line is garbled";
  return Step::kFailed;
}

ChatClient::Step ChatClient::read_sysop(std::string& error) {
  char buffer[4096];
  const ssize_t count = ::read(0, buffer, sizeof buffer);
  if (count < 0 && errno == EINTR) return Step::kGoOn;
  if (count <= 0) return end_chat(error);  // the end of the input (Ctrl-D)
  for (ssize_t i = 0; i < count; ++i) {
    const char c = buffer[i];
    // The unfinished line in typed_ is not sent, nor is whatever follows the key in this buffer.
    if (c == kEndKey || c == kInterruptKey) return end_chat(error);
    if (c != '\n') {
      // One byte over the limit is kept because first_bytes() looks at it to see whether the cut
      // splits a character. A 600-byte line is held as 513 bytes and sent as at most 512.
      if (typed_.size() <= kLongestChatLine) typed_.push_back(c);
      continue;
    }
    std::string line = first_bytes(std::move(typed_), kLongestChatLine);
    typed_.clear();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "/quit") return end_chat(error);
    if (!connection_.send(encode_line({"line", line}), error)) return Step::kFailed;
  }
  return Step::kGoOn;
}

ChatClient::Step ChatClient::end_chat(std::string& error) {
  ended_ = true;
  // kGoOn and not kOver: run() keeps reading, so the host's last lines and its close are still
  // seen.
  return connection_.send(encode_line({"end"}), error) ? Step::kGoOn : Step::kFailed;
}

}  // namespace

int run_chat(int node, const std::string& path) {
  auto fail = [](const std::string& why) {
    std::cerr << "vindel-host chat: " << printable(why) << "\n";
    return 1;
  };
  std::string error;
  ControlConnection connection(connect_control_socket(path, error));
  if (connection.fd() < 0) return fail(error);
  ChatClient chat(connection);
  if (!chat.begin(node, error)) return fail(error);
  if (!chat.run(error)) return fail(error);
  return 0;
}

}  // namespace host::control
