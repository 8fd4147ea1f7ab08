/*
 * Carries one request to a host and turns the reply into output and an exit status. For the local
 * host, exchange() connects, sends the encoded request and collects bytes until the host closes; a
 * board request gets its reply texts from BoardReach instead. The printing commands meet in
 * read_reply(), which expects row lines and then a closing "ok" or "error" line. Only that closing
 * line shows that a reply is complete, so one cut short is an error even if its rows are good.
 */
#include "host/control/control_client.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <iostream>

#include "host/control/control_socket.h"
#include "host/control/node_listing.h"

namespace host::control {
namespace {

// Everything the host writes until it closes, within the time limit.
bool read_answer(int fd, std::string& answer, std::string& error) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
  char buffer[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      error = "the host did not answer within " + std::to_string(kAnswerTimeoutMs / 1000) + " seconds";
      return false;
    }
    pollfd ready{fd, POLLIN, 0};
    int polled = poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) {
      error = std::string("waiting for the answer: ") + std::strerror(errno);
      return false;
    }
    if (polled == 0) continue;
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      error = std::string("reading the answer: ") + std::strerror(errno);
      return false;
    }
    // The host's close marks the end of the answer; whether the text is complete is judged later
    // from its lines.
    if (count == 0) return true;
    answer.append(buffer, static_cast<size_t>(count));
    // Checked after each append, so the string can pass 1 MiB (1 << 20) by at most one 4096-byte
    // buffer before reading stops.
    if (answer.size() > kLongestAnswer) {
      error = "the host's answer is longer than " + std::to_string(kLongestAnswer) + " bytes";
      return false;
    }
  }
}

// The answer's lines, each as its fields, or nothing where a line is
// garbled; an unended last line is left out (the host ends every line).
std::vector<std::optional<std::vector<std::string>>> answer_lines(const std::string& answer) {
  std::vector<std::optional<std::vector<std::string>>> lines;
  for (size_t start = 0; start < answer.size();) {
    size_t end = answer.find('\n', start);
    if (end == std::string::npos) break;
    lines.push_back(decode_line(std::string_view(answer).substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

// A host's whole answer: its rows, then "ok" or "error" and the message.
struct HostReply {
  bool ok = false;
  std::string message;
  std::vector<NodeRow> rows;
};

// An "error" line discards the rows collected so far, and "ok" returns at once, so lines after it
// are not examined. An empty answer has no lines and falls through to the last return.
HostReply read_reply(const std::string& answer) {
  HostReply reply;
  for (const auto& fields : answer_lines(answer)) {
    if (!fields || fields->empty()) return {false, "the host's answer is garbled", {}};
    const std::string& kind = (*fields)[0];
    const std::string message = fields->size() > 1 ? (*fields)[1] : "";
    if (kind == "error") return {false, message, {}};
    if (kind == "ok") {
      reply.ok = true;
      reply.message = message;
      return reply;
    }
    // Any other first word must be a row; one bad row fails the whole reply instead of giving a
    // shorter list.
    auto row = row_from_fields(*fields);
    if (!row) return {false, "the host's answer is garbled", {}};
    reply.rows.push_back(std::move(*row));
  }
  return {false, "the host closed the connection without an answer", {}};
}

// Sends `request` to the host at `path` and reads all of its answer.
bool exchange(const std::string& path, const Request& request, std::string& answer, std::string& error) {
  ControlConnection connection(connect_control_socket(path, error));
  // The steps run left to right and stop at the first failure, whose reason is left in `error`.
  // The connection closes on return either way.
  return connection.fd() >= 0 && connection.send(encode_line(request_fields(request)), error) &&
         read_answer(connection.fd(), answer, error);
}

}  // namespace

ControlConnection::~ControlConnection() {
  // A failed connect leaves a negative descriptor here, and there is nothing to close.
  if (fd_ >= 0) ::close(fd_);
}

bool ControlConnection::send(const std::string& bytes, std::string& error) {
  for (size_t sent = 0; sent < bytes.size();) {
    // The socket may take only part of the bytes, so the loop goes on from `sent`. MSG_NOSIGNAL
    // turns a host that has hung up into an EPIPE error; without it SIGPIPE would by default kill
    // the command before it could print a reason.
    ssize_t count = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (count < 0) {
      if (errno == EINTR) continue;
      error = std::string("sending to the host: ") + std::strerror(errno);
      return false;
    }
    sent += static_cast<size_t>(count);
  }
  return true;
}

int run_control_request(const std::string& command, const Request& request, const std::string& path, bool json) {
  auto fail = [&](const std::string& why) {
    std::cerr << "vindel-host " << command << ": " << printable(why) << "\n";
    return 1;
  };
  std::string error;
  std::string answer;
  if (!exchange(path, request, answer, error)) return fail(error);
  HostReply reply = read_reply(answer);
  if (!reply.ok) return fail(reply.message);
  if (request.kind == Request::Kind::kNodes) {
    std::cout << (json ? nodes_json(reply.rows) : nodes_table(reply.rows, static_cast<int64_t>(std::time(nullptr))));
  } else if (!reply.message.empty()) {
    std::cout << printable(reply.message) << "\n";
  }
  return 0;
}

int run_board_request(const std::string& command, const Request& request, const std::string& host, BoardReach& board,
                      bool json) {
  auto complain = [&](const std::string& why) {
    std::cerr << "vindel-host " << command << ": " << printable(why) << "\n";
  };
  std::string error;
  std::string line = encode_line(request_fields(request));
  if (!line.empty() && line.back() == '\n') line.pop_back();  // the host takes the line without its end
  std::vector<BoardAnswer> answers = board.ask(host, line, error);
  // An empty list means that the board itself failed; a silent host is an entry without an answer,
  // handled below.
  if (answers.empty()) {
    complain(error);
    return 1;
  }
  // A failing host sets this to 1 but does not stop the loop, so the other hosts' answers are
  // still shown.
  int status = 0;
  std::vector<NodeRow> rows;
  for (const BoardAnswer& each : answers) {
    if (!each.answer) {
      complain(each.host + ": no answer within " + std::to_string(BoardReach::kAnswerTimeoutMs / 1000) + " s");
      status = 1;
      continue;
    }
    HostReply reply = read_reply(*each.answer);
    if (!reply.ok) {
      complain(each.host + ": " + reply.message);
      status = 1;
      continue;
    }
    for (NodeRow& row : reply.rows) {
      // Set to the name the board uses, so that rows of several hosts can be told apart in the one
      // listing.
      row.host = each.host;
      rows.push_back(std::move(row));
    }
    if (request.kind != Request::Kind::kNodes && !reply.message.empty()) {
      // `kick 2@host-b` with one answer prints the bare message, while `shutdown --all` prints
      // "host-b: ..." even when only one host answers.
      std::cout << (answers.size() > 1 || host.empty() ? printable(each.host) + ": " : "") << printable(reply.message)
                << "\n";
    }
  }
  if (request.kind == Request::Kind::kNodes) {
    std::cout << (json ? nodes_json(rows) : nodes_table(rows, static_cast<int64_t>(std::time(nullptr))));
  }
  return status;
}

std::optional<std::vector<NodeRow>> fetch_node_rows(const std::string& path, std::string& error) {
  std::string answer;
  if (!exchange(path, Request{}, answer, error)) return std::nullopt;
  std::vector<NodeRow> rows;
  for (const auto& fields : answer_lines(answer)) {
    // Rows are handed out only once "ok" is seen, so the program that counts them gets a full list
    // or nothing.
    if (fields && !fields->empty() && (*fields)[0] == "ok") return rows;
    std::optional<NodeRow> row = fields ? row_from_fields(*fields) : std::nullopt;
    if (!row) {
      error = fields && !fields->empty() && (*fields)[0] == "error" && fields->size() > 1 ? (*fields)[1]
                                                                                         : "the host's answer is garbled";
      return std::nullopt;
    }
    rows.push_back(std::move(*row));
  }
  error = "the host closed the connection without an answer";
  return std::nullopt;
}

}  // namespace host::control
