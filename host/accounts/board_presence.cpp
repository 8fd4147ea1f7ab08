/*
 * Keeps, in tables the hosts share, which hosts are alive and which caller sits on which of their
 * nodes, so that a caller is seated at one host at a time. join() makes the tables, locks the
 * host's name for the connection's life and enters its row; claim() and refresh() both go through
 * stay_on_board(), which renews that row and clears out dead hosts; leave() takes the host off
 * again. claimed_ mirrors this host's nodes in memory, so that enter() can write them anew once
 * their rows have been deleted.
 */
#include "host/accounts/board_presence.h"

#include <sodium.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "host/accounts/account_error.h"
#include "host/accounts/account_store.h"

namespace host {
namespace {

// The advisory locks of the board's presence: the tables' making, and one
// per folded account name. Two int4 keys, so they never meet the accounts'
// own bigint locks.
constexpr int kLockClass = 0x56504e31;  // "VPN1"
constexpr int kTablesLock = 0;
// A class apart from kLockClass, so that no name's hash can meet the key kTablesLock.
constexpr int kNameLockClass = kLockClass + 1;
// Each host holds the lock of its name for as long as its connection
// lives, so the server itself says at once when a host's process has gone.
constexpr int kHostLockClass = kLockClass + 2;
constexpr int kLayoutVersion = 1;
constexpr size_t kLongestHostName = 63;

// make_tables() cuts this text at every ';', so none may stand inside a statement.
constexpr const char* kMakeTables = R"sql(
CREATE TABLE IF NOT EXISTS vindel_board_layout (version integer NOT NULL);
CREATE TABLE IF NOT EXISTS vindel_board_hosts (
  host text PRIMARY KEY,
  instance text NOT NULL,
  node_count integer NOT NULL,
  started timestamptz NOT NULL DEFAULT now(),
  seen timestamptz NOT NULL DEFAULT now());
CREATE TABLE IF NOT EXISTS vindel_board_presence (
  host text NOT NULL REFERENCES vindel_board_hosts (host) ON DELETE CASCADE,
  node integer NOT NULL,
  folded text NOT NULL,
  caller text NOT NULL,
  since timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (host, node));
CREATE INDEX IF NOT EXISTS vindel_board_presence_folded ON vindel_board_presence (folded);
CREATE TABLE IF NOT EXISTS vindel_board_answers (
  id text NOT NULL,
  host text NOT NULL,
  answer text NOT NULL,
  made timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (id, host))
)sql";

// The condition that the host of the row `h` of vindel_board_hosts is
// alive: heard from within the expiry, and its connection still holding the
// lock of its name (pg_locks shows an advisory lock of two keys with
// objsubid 2, the keys as unsigned). Made of constants only.
const std::string& host_alive() {
  // The mask turns hashtext()'s signed result into the unsigned form that pg_locks shows: -1
  // becomes 4294967295.
  static const std::string condition =
      "(h.seen >= now() - make_interval(secs => " + std::to_string(BoardPresence::kForgetAfterSeconds) +
      ") AND EXISTS (SELECT 1 FROM pg_locks l WHERE l.locktype = 'advisory' AND l.granted"
      " AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database())"
      " AND l.classid = " + std::to_string(kHostLockClass) + "::oid AND l.objsubid = 2"
      " AND l.objid = (hashtext(h.host)::bigint & 4294967295)::oid))";
  return condition;
}


}  // namespace

// Two digits a byte, the high half first: 0xa7 gives a7, and 8 bytes give 16 digits.
std::string random_hex(size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : raw) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 15]);
  }
  return hex;
}

std::string host_name_problem(std::string_view name) {
  if (name.empty()) return "a host's name is empty";
  if (name.size() > kLongestHostName) {
    return "a host's name has at most " + std::to_string(kLongestHostName) + " characters";
  }
  for (char c : name) {
    const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_';
    if (!fits) return "a host's name has only letters, digits, '-', '.' and '_'";
  }
  return "";
}

std::string machine_host_name() {
  // Zeroed and filled to at most 255 bytes, so that a name cut short still ends in a NUL.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "host";
  std::string text(name);
  if (text.size() > kLongestHostName) text.resize(kLongestHostName);
  return host_name_problem(text).empty() ? text : "host";
}

BoardPresence::BoardPresence(const std::string& uri, std::string host_name, int node_count)
    : db_(uri), host_name_(std::move(host_name)), instance_(random_hex(8)), node_count_(node_count) {
  if (std::string problem = host_name_problem(host_name_); !problem.empty()) throw AccountError(problem);
}

BoardPresence::~BoardPresence() {
  if (!joined_) return;
  // An exception that left a destructor would end the process, so a failed leave() stops here.
  try {
    leave();
  } catch (const AccountError&) {
    // The board forgets this host by itself kForgetAfterSeconds after.
  }
}

// Works in one transaction under one lock, so that hosts starting together make the tables in
// turn: CREATE TABLE IF NOT EXISTS alone can still fail when two run it at once.
void BoardPresence::make_tables() {
  PostgresTransaction change(db_);
  db_.run("SELECT pg_advisory_xact_lock($1, $2)", {kLockClass, kTablesLock}, "lock the board's tables");
  for (std::string_view rest = kMakeTables; !rest.empty();) {
    size_t end = rest.find(';');
    std::string statement(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (statement.find_first_not_of(" \n") == std::string::npos) continue;
    db_.run(statement.c_str(), {}, "make the board's tables");
  }
  // No row means that the tables are new. An equal or older layout passes as it is; a newer one
  // throws before the commit.
  PostgresResult version = db_.run("SELECT version FROM vindel_board_layout", {}, "read the board's layout");
  if (version.rows() == 0) {
    db_.run("INSERT INTO vindel_board_layout (version) VALUES ($1)", {kLayoutVersion}, "write the board's layout");
  } else if (version.number(0, 0) > kLayoutVersion) {
    throw AccountError("user database " + db_.shown_uri() + ": the board's tables have layout " +
                       version.text(0, 0) + ", newer than this host's " + std::to_string(kLayoutVersion));
  }
  change.commit();
}

std::string alive_hosts_query() {
  return "SELECT host FROM vindel_board_hosts h WHERE " + host_alive() + " ORDER BY host";
}

void BoardPresence::forget_dead_hosts() {
  // The nodes of a deleted host go with its row, by the foreign key's ON DELETE CASCADE.
  const std::string forget = "DELETE FROM vindel_board_hosts h WHERE NOT " + host_alive();
  db_.run(forget.c_str(), {}, "forget the board's dead hosts");
  db_.run("DELETE FROM vindel_board_answers WHERE made < now() - interval '5 minutes'", {},
          "forget old answers");
}

void BoardPresence::join(const std::function<void(const std::string&)>& waited) {
  make_tables();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kForgetAfterSeconds + 5);
  for (int tries = 0;; ++tries) {
    // Each try needs a transaction of its own: now() stands still within one, and the age of the
    // other host's row would never grow.
    PostgresTransaction change(db_);
    if (hold_name()) {
      // Whoever had this name before has gone (else it would hold it).
      db_.run("DELETE FROM vindel_board_hosts WHERE host = $1", {host_name_}, "forget this host's last run");
      db_.run("INSERT INTO vindel_board_hosts (host, instance, node_count) VALUES ($1, $2, $3)",
              {host_name_, instance_, node_count_}, "enter the host on the board");
      change.commit();
      joined_ = true;
      return;
    }
    // Another connection holds the name: a host of this name that lives,
    // or the connection of one whose machine stopped, which the server
    // keeps until its network gives up on it. The latter is ended once the
    // board has forgotten its host (or it has no row after a few tries:
    // a host that joins inserts its row at once).
    PostgresResult other = db_.run(
        "SELECT floor(extract(epoch FROM now() - seen))::bigint FROM vindel_board_hosts WHERE host = $1",
        {host_name_}, "look for a host of the same name");
    // A row last refreshed 31 s ago counts as forgotten, one of 30 s not yet. A host that keeps
    // calling refresh() never gets that old, so against a living one the wait runs to the
    // deadline.
    const bool forgotten = other.rows() == 0 ? tries >= 3 : other.number(0, 0) > kForgetAfterSeconds;
    if (forgotten) {
      // The lock comes free only when the connection holding it ends. pg_terminate_backend() just
      // sends a signal, so the name is tried again after a short sleep.
      db_.run(
          "SELECT pg_terminate_backend(l.pid) FROM pg_locks l WHERE l.locktype = 'advisory' AND l.granted"
          " AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database())"
          " AND l.classid = $1::oid AND l.objsubid = 2 AND l.objid = (hashtext($2)::bigint & 4294967295)::oid",
          {kHostLockClass, host_name_}, "end a dead host's connection");
    }
    const std::string seen = other.rows() == 0 ? "" : other.text(0, 0);
    change.commit();
    if (std::chrono::steady_clock::now() >= deadline) {
      throw AccountError("another host named " + host_name_ + " is on the board" +
                         (seen.empty() ? "" : " (heard from " + seen + " s ago)") +
                         "; give each host its own --host-name");
    }
    if (waited && !forgotten && tries % 10 == 0) {
      waited("a host named " + host_name_ + " is on the board" + (seen.empty() ? "" : " (heard from " + seen + " s ago)") +
             "; waiting until it is gone (at most " + std::to_string(kForgetAfterSeconds) + " s after it was last heard from)");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(forgotten ? 200 : 1000));
  }
}

// Tries the lock without waiting. A session's advisory locks stack up and outlive a rollback, so
// the WHERE clause skips the call when this connection has the lock already: no row means held,
// otherwise the row says t or f.
bool BoardPresence::hold_name() {
  PostgresResult taken = db_.run(
      "SELECT pg_try_advisory_lock($1, hashtext($2)) WHERE NOT EXISTS (SELECT 1 FROM pg_locks l"
      " WHERE l.locktype = 'advisory' AND l.pid = pg_backend_pid() AND l.classid = $1::oid AND l.objsubid = 2"
      " AND l.objid = (hashtext($2)::bigint & 4294967295)::oid)",
      {kHostLockClass, host_name_}, "hold the host's name");
  return taken.rows() == 0 || taken.text(0, 0) == "t";
}

void BoardPresence::enter() {
  // Back after the others forgot this host: the row, then the nodes.
  db_.run(
      "INSERT INTO vindel_board_hosts (host, instance, node_count) VALUES ($1, $2, $3) "
      "ON CONFLICT (host) DO UPDATE SET instance = $2, node_count = $3, seen = now()",
      {host_name_, instance_, node_count_}, "enter the host on the board");
  // The nodes' rows refer to the host's row by foreign key, so they would be refused without it.
  for (const auto& [node, caller] : claimed_) {
    db_.run(
        "INSERT INTO vindel_board_presence (host, node, folded, caller) VALUES ($1, $2, $3, $4) "
        "ON CONFLICT (host, node) DO UPDATE SET folded = $3, caller = $4",
        {host_name_, node, fold_account_name(caller), caller}, "record a caller on a node");
  }
}

// Looks at other hosts only, so a caller on another node of this one is not reported. Rows of dead
// hosts are passed over even before they are deleted.
std::optional<PresentNode> BoardPresence::where(std::string_view caller) {
  PostgresResult found = db_.run(
      ("SELECT p.host, p.node FROM vindel_board_presence p JOIN vindel_board_hosts h ON h.host = p.host "
       "WHERE p.folded = $1 AND p.host <> $2 AND " + host_alive() + " ORDER BY p.host, p.node LIMIT 1")
          .c_str(),
      {fold_account_name(caller), host_name_}, "look for a caller on the board");
  if (found.rows() == 0) return std::nullopt;
  return PresentNode{found.text(0, 0), static_cast<int>(found.number(0, 1))};
}

// The name's lock lasts until the transaction ends, so a second host claiming the same caller
// waits at it and then finds the first one's row. stay_on_board() has to come before the insert,
// which needs this host's row.
std::optional<PresentNode> BoardPresence::claim(int node, std::string_view caller) {
  const std::string folded = fold_account_name(caller);
  PostgresTransaction change(db_);
  db_.run("SELECT pg_advisory_xact_lock($1, hashtext($2))", {kNameLockClass, folded}, "lock a caller's name");
  stay_on_board();
  // This also undoes the renewal made by stay_on_board(); the next refresh() makes it again.
  if (std::optional<PresentNode> other = where(caller)) return other;  // rolled back
  db_.run(
      "INSERT INTO vindel_board_presence (host, node, folded, caller) VALUES ($1, $2, $3, $4) "
      "ON CONFLICT (host, node) DO UPDATE SET folded = $3, caller = $4, since = now()",
      {host_name_, node, folded, std::string(caller)}, "record a caller on a node");
  change.commit();
  // Noted only after the commit, so that enter() never writes a seat the database did not take.
  claimed_[node] = std::string(caller);
  return std::nullopt;
}

void BoardPresence::release(int node) {
  // Dropped from memory first, so that enter() cannot put the caller back if the DELETE throws.
  claimed_.erase(node);
  db_.run("DELETE FROM vindel_board_presence WHERE host = $1 AND node = $2", {host_name_, node},
          "take a caller off a node");
}

// Renews the row, or rebuilds it. A host that stalled for 40 s deletes its own row in
// forget_dead_hosts(); the UPDATE then changes nothing, and enter() writes the row and its nodes
// anew.
void BoardPresence::stay_on_board() {
  if (!hold_name()) throw AccountError("another process holds the name " + host_name_ + " on the board");
  forget_dead_hosts();
  PostgresResult mine = db_.run("UPDATE vindel_board_hosts SET seen = now() WHERE host = $1 AND instance = $2",
                                {host_name_, instance_}, "refresh the host");
  if (mine.changed() == 0) enter();
}

void BoardPresence::refresh() {
  PostgresTransaction change(db_);
  stay_on_board();
  change.commit();
}

void BoardPresence::leave() {
  // Cleared first, so that the destructor does not call leave() again if this one throws.
  joined_ = false;
  claimed_.clear();
  // The instance word spares a row that another run has entered under the same name.
  db_.run("DELETE FROM vindel_board_hosts WHERE host = $1 AND instance = $2", {host_name_, instance_},
          "take the host off the board");
  // From here a host waiting in join() can take the name at its next try.
  db_.run("SELECT pg_advisory_unlock_all()", {}, "give up the host's name");
}

std::vector<std::string> BoardPresence::hosts() {
  PostgresResult alive = db_.run(alive_hosts_query().c_str(), {}, "list the board's hosts");
  std::vector<std::string> names;
  for (int row = 0; row < alive.rows(); ++row) names.push_back(alive.text(row, 0));
  return names;
}

}  // namespace host
