// Who is on which node of every host of one board, in the board's
// PostgreSQL database: what keeps an account to one node across hosts, and
// lets the board forget a host that died.
//
//   BoardPresence presence("postgresql://talvo@db/board", "host-a", 64);
//   presence.join();                  // waits while a dead host of this name is remembered
//   std::optional<PresentNode> other = presence.claim(3, "Ann");
//   // other: Ann is on that node of another host, so not seated here
//   presence.release(3);
//   presence.refresh();               // every kRefreshSeconds while the host runs
//   presence.leave();                 // as the host stops
//
// Every host keeps a row (its name, a random instance word, its node
// count, when the database last heard from it) and one row per node it has
// seated a caller on, and its connection holds an advisory lock of its
// name. A host is dead when its row has not been refreshed for
// kForgetAfterSeconds (its machine stopped, or its network), or at once
// when the server has seen its connection end (its process was killed):
// it and its nodes are forgotten at the next claim or refresh of any host,
// so that its callers can log in elsewhere. Times are the database
// server's own clock, so that the hosts' clocks need not agree.
//
// A claim is one transaction under an advisory lock of the account's folded
// name, so that two hosts seating one account at the same moment cannot
// both win. A host that the others had given up for dead (it stalled past
// the expiry) puts its rows back at its next refresh.
//
// Two hosts must not share a name: join() waits up to kForgetAfterSeconds
// + 5 for a host of the same name to be forgotten (the same host, restarted
// after its machine stopped) and then fails, naming the other. Errors
// throw AccountError.
#ifndef TALVO_HOST_ACCOUNTS_BOARD_PRESENCE_H_
#define TALVO_HOST_ACCOUNTS_BOARD_PRESENCE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/accounts/postgres_database.h"

namespace host {

struct PresentNode {
  std::string host;
  int node = 0;  // from 1, as the sysop and callers count
};

// Empty when `name` may be a host's name (1 to 63 letters, digits, '-',
// '.', '_'), else why not.
std::string host_name_problem(std::string_view name);
// This machine's name, cut to what host_name_problem() takes ("host" when
// it has none that fits).
std::string machine_host_name();

// `bytes` random bytes as lower-case hex: a host's instance word, a
// request's id.
std::string random_hex(size_t bytes);

// The statement that lists the hosts alive on the board, by name.
std::string alive_hosts_query();

class BoardPresence {
 public:
  static constexpr int kRefreshSeconds = 10;
  static constexpr int kForgetAfterSeconds = 30;

  BoardPresence(const std::string& uri, std::string host_name, int node_count);
  ~BoardPresence();
  BoardPresence(const BoardPresence&) = delete;
  BoardPresence& operator=(const BoardPresence&) = delete;

  // Makes the tables on first use and enters this host. `waited` is told
  // when it begins to wait for a remembered host of the same name, and
  // every 10 s while it waits.
  void join(const std::function<void(const std::string&)>& waited = {});
  // The node `caller` (any case) is on at another host, if any; else the
  // caller is recorded on `node` (from 1) of this host.
  std::optional<PresentNode> claim(int node, std::string_view caller);
  // The node `caller` is on at another host, recording nothing.
  std::optional<PresentNode> where(std::string_view caller);
  void release(int node);
  // Tells the board that this host is alive, forgets dead hosts, and puts
  // this host's rows back if the others had forgotten it.
  void refresh();
  // Takes this host and its nodes off the board.
  void leave();

  // The hosts alive on the board, by name.
  std::vector<std::string> hosts();

  const std::string& host_name() const { return host_name_; }

 private:
  void make_tables();
  void enter();
  void forget_dead_hosts();
  // Inside a transaction: this host's name held, the dead hosts
  // forgotten, this host heard from (its rows put back if the others had
  // forgotten it).
  void stay_on_board();
  // Takes the lock of this host's name for the connection's life, unless
  // it holds it already; false when another connection holds it.
  bool hold_name();

  PostgresDatabase db_;
  std::string host_name_;
  std::string instance_;
  int node_count_;
  std::map<int, std::string> claimed_;  // node -> caller, as recorded
  bool joined_ = false;
};

}  // namespace host

#endif  // TALVO_HOST_ACCOUNTS_BOARD_PRESENCE_H_
