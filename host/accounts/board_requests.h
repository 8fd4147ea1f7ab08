// The sysop's requests to the hosts of one board (list the nodes, page or
// end a call, shut down), carried by the board's PostgreSQL database:
// LISTEN/NOTIFY for the request and the word that an answer is there, a
// table for the answer itself. No host listens on a new port for them.
//
// The host's side, on its own connection (the loop that waits on socket()
// is host/serve/board_link.h's):
//
//   BoardRequestInbox inbox(uri, "host-a");
//   inbox.listen();                                  // again after a lost connection
//   for (const BoardRequest& request : inbox.take_requests())
//     inbox.answer(request, answer_of(request.line));
//
// The sysop's side:
//
//   BoardAsker asker(uri);
//   for (const HostAnswer& each : asker.ask("host-b", line, 5000)) ...
//   asker.ask("", line, 5000);                       // every host alive
//
// A request is the control socket's request line (host/control/
// control_protocol.h), which is only passed on here; an answer is all of
// the reply lines. The notification's payload is "HOST\tID\tLINE", HOST
// "*" for every host; ID is random, and names the answer rows (id, host).
// The answers' table is host/accounts/board_presence.h's; old answers are
// dropped by the hosts' refreshes.
#ifndef TALVO_HOST_ACCOUNTS_BOARD_REQUESTS_H_
#define TALVO_HOST_ACCOUNTS_BOARD_REQUESTS_H_

#include <optional>
#include <string>
#include <vector>

#include "host/accounts/postgres_database.h"

namespace host {

struct BoardRequest {
  std::string id;
  std::string line;
};

class BoardRequestInbox {
 public:
  BoardRequestInbox(const std::string& uri, std::string host_name);

  // LISTENs (again: the connection is made anew when it was lost).
  void listen();
  // The connection's socket to wait on; -1 while it is lost.
  int socket() const { return db_.socket(); }
  // The requests for this host that have come since the last call.
  std::vector<BoardRequest> take_requests();
  void answer(const BoardRequest& request, const std::string& answer);

 private:
  PostgresDatabase db_;
  std::string host_name_;
};

struct HostAnswer {
  std::string host;
  std::optional<std::string> answer;  // nothing: no answer in time
};

class BoardAsker {
 public:
  explicit BoardAsker(const std::string& uri);

  // Sends `line` to `host` ("" for every host alive) and waits up to
  // `timeout_ms` for the answers. The hosts are those alive on the board
  // (sorted); a `host` that is not among them gives an empty result and
  // `alive` says which are.
  std::vector<HostAnswer> ask(const std::string& host, const std::string& line, int timeout_ms);
  const std::vector<std::string>& alive() const { return alive_; }

 private:
  PostgresDatabase db_;
  std::vector<std::string> alive_;
};

}  // namespace host

#endif  // TALVO_HOST_ACCOUNTS_BOARD_REQUESTS_H_
