/*
 * Carries a request line from the sysop to the board's hosts and their answers back, through
 * PostgreSQL notifications and a table. BoardAsker::ask() sends the line under a random id and
 * waits; a host's BoardRequestInbox, once listen() has run, hands it out by take_requests() and
 * replies through answer() under the same id. The answer's text goes into the table and its
 * notification holds only the id, so the table is what ask() reads its results from.
 */
#include "host/accounts/board_requests.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "host/accounts/board_presence.h"

namespace host {
namespace {

constexpr const char* kListenRequests = "LISTEN vindel_board_requests";
constexpr const char* kListenAnswers = "LISTEN vindel_board_answers";


}  // namespace

BoardRequestInbox::BoardRequestInbox(const std::string& uri, std::string host_name)
    : db_(uri), host_name_(std::move(host_name)) {}

void BoardRequestInbox::listen() { db_.run(kListenRequests, {}, "listen for the sysop's requests"); }

std::vector<BoardRequest> BoardRequestInbox::take_requests() {
  std::vector<BoardRequest> requests;
  for (PostgresNotification& notification : db_.take_notifications()) {
    const std::string& payload = notification.payload;
    // A payload is target, id and line with a tab between each. Only the first two tabs split it,
    // so the line may hold tabs of its own; a payload with fewer than two is dropped.
    size_t first = payload.find('\t');
    size_t second = first == std::string::npos ? first : payload.find('\t', first + 1);
    if (second == std::string::npos) continue;
    const std::string to = payload.substr(0, first);
    if (to != "*" && to != host_name_) continue;
    requests.push_back({payload.substr(first + 1, second - first - 1), payload.substr(second + 1)});
  }
  return requests;
}

void BoardRequestInbox::answer(const BoardRequest& request, const std::string& answer) {
  // PostgreSQL sends a notification at commit, so whoever it wakes finds the row already stored.
  PostgresTransaction change(db_);
  db_.run(
      "INSERT INTO vindel_board_answers (id, host, answer) VALUES ($1, $2, $3) "
      "ON CONFLICT (id, host) DO UPDATE SET answer = $3",
      {request.id, host_name_, answer}, "store an answer to the sysop");
  db_.run("SELECT pg_notify('vindel_board_answers', $1)", {request.id}, "tell the sysop an answer is there");
  change.commit();
}

BoardAsker::BoardAsker(const std::string& uri) : db_(uri) {}

std::vector<HostAnswer> BoardAsker::ask(const std::string& host, const std::string& line, int timeout_ms) {
  alive_.clear();
  // to_regclass() gives null for a missing table, where the query for the hosts would fail.
  PostgresResult made = db_.run("SELECT to_regclass('vindel_board_hosts') IS NOT NULL", {}, "look for the board");
  if (made.text(0, 0) != "t") return {};  // no host has joined the board yet
  PostgresResult hosts = db_.run(alive_hosts_query().c_str(), {}, "list the board's hosts");
  alive_.clear();
  for (int row = 0; row < hosts.rows(); ++row) alive_.push_back(hosts.text(row, 0));
  std::vector<std::string> asked;
  if (host.empty()) {
    asked = alive_;
  } else if (std::find(alive_.begin(), alive_.end(), host) != alive_.end()) {
    asked = {host};
  }
  if (asked.empty()) return {};

  const std::string id = random_hex(12);
  // Listening starts before the request goes out, or the notification of a quick answer could be
  // missed.
  db_.run(kListenAnswers, {}, "listen for the hosts' answers");
  db_.run("SELECT pg_notify('vindel_board_requests', $1)", {(host.empty() ? "*" : host) + "\t" + id + "\t" + line},
          "send the request to the board");

  std::map<std::string, std::string> answers;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  auto read_answers = [&] {
    PostgresResult rows =
        db_.run("SELECT host, answer FROM vindel_board_answers WHERE id = $1", {id}, "read the hosts' answers");
    for (int row = 0; row < rows.rows(); ++row) answers[rows.text(row, 0)] = rows.text(row, 1);
  };
  while (answers.size() < asked.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    struct pollfd wait {.fd = db_.socket(), .events = POLLIN, .revents = 0};
    if (wait.fd < 0) break;
    // After a timeout or a signal the loop goes round again, and the time left decides whether it
    // stops.
    if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
    bool ours = false;
    for (const PostgresNotification& notification : db_.take_notifications()) ours |= notification.payload == id;
    if (ours) read_answers();
  }
  // Read once more, for an answer stored since the last look or one whose notification did not
  // arrive in time.
  read_answers();
  db_.run("DELETE FROM vindel_board_answers WHERE id = $1", {id}, "clear the hosts' answers");
  db_.run("UNLISTEN vindel_board_answers", {}, "stop listening for answers");

  std::vector<HostAnswer> result;
  for (const std::string& name : asked) {
    // A host that gave no answer in time stays in the result, with nullopt.
    auto found = answers.find(name);
    result.push_back({name, found != answers.end() ? std::optional<std::string>(found->second) : std::nullopt});
  }
  return result;
}

}  // namespace host
