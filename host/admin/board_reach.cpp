/*
 * Carries one request line to the hosts of a board through its PostgreSQL database and gathers
 * their answers. open_board_reach() makes the object that later calls to ask() go through. In
 * both, an AccountError becomes text in `error`, with a null or empty result.
 */
#include "host/admin/board_reach.h"

#include <algorithm>

#include "host/accounts/account_error.h"
#include "host/accounts/board_requests.h"
#include "host/accounts/postgres_database.h"

namespace host {
namespace {

class DatabaseReach : public control::BoardReach {
 public:
  explicit DatabaseReach(const std::string& uri) : asker_(uri) {}

  std::vector<control::BoardAnswer> ask(const std::string& host, const std::string& request_line,
                                        std::string& error) override {
    try {
      std::vector<HostAnswer> answers = asker_.ask(host, request_line, kAnswerTimeoutMs);
      // No answers counts as a failure, so the hosts alive are looked up to help with a mistyped
      // name: asking for "c" while "a" and "b" are alive gives "no host named c is on the board
      // (its hosts: a, b)".
      if (answers.empty()) {
        std::string alive;
        for (const std::string& name : asker_.alive()) alive += (alive.empty() ? "" : ", ") + name;
        error = host.empty() ? "no host is on the board"
                             : "no host named " + host + " is on the board" +
                                   (alive.empty() ? "" : " (its hosts: " + alive + ")");
        return {};
      }
      std::vector<control::BoardAnswer> result;
      for (HostAnswer& each : answers) result.push_back({each.host, std::move(each.answer)});
      return result;
    } catch (const AccountError& failure) {
      error = failure.what();
      return {};
    }
  }

 private:
  BoardAsker asker_;
};

}  // namespace

std::unique_ptr<control::BoardReach> open_board_reach(const std::string& users, std::string& error) {
  if (!is_postgres_uri(users)) {
    error = "a board of several hosts keeps its accounts in PostgreSQL: --users postgresql://...";
    return nullptr;
  }
  try {
    return std::make_unique<DatabaseReach>(users);
  } catch (const AccountError& failure) {
    error = failure.what();
    return nullptr;
  }
}

}  // namespace host
