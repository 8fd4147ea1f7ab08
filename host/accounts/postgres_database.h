// A connection to the board's PostgreSQL database, for the stores of
// host/accounts/ that keep what every host of one board shares (accounts,
// tallies, who is on which node): libpq, loaded when first needed
// (host/accounts/libpq_library.h).
//
//   PostgresDatabase db("postgresql://talvo@10.0.0.5/board");
//   PostgresResult found = db.run("SELECT id, name FROM accounts WHERE folded = $1",
//                                 {folded}, "find an account");
//   if (found.rows() == 1) id = found.number(0, 0);
//
//   PostgresTransaction change(db);            // BEGIN; ROLLBACK unless committed
//   ...
//   change.commit();
//
// Values are always sent apart from the statement's text ($1, $2, ...),
// never spliced into it. Errors throw AccountError "user database URI:
// cannot WHAT: the server's reason", the URI shown without its password.
// A connection found broken before a statement is made anew (once per
// statement), unless a transaction was open on it: a restarted server costs
// the host one failed login at most, never its run.
//
// A connection waits at most 10 s to connect unless the URI says otherwise
// (connect_timeout), and a statement at most `lock_wait_ms` for a lock that
// another connection holds. The server's notices are dropped: they are for
// people at psql, and the host's standard error is its log.
//
// The hosts of one board share its database, and with it the advisory
// locks below (PostgresLock): each key is one kind of change that the
// hosts take turns at, held until its transaction ends.
#ifndef TALVO_HOST_ACCOUNTS_POSTGRES_DATABASE_H_
#define TALVO_HOST_ACCOUNTS_POSTGRES_DATABASE_H_

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/accounts/libpq_library.h"
#include "host/accounts/postgres_uri.h"

namespace host {

// The advisory locks of the board's database: pg_advisory_xact_lock(
// kPostgresLockSpace, key). A new kind of change takes a key of its own.
constexpr int kPostgresLockSpace = 0x56484F53;
enum class PostgresLock : int {
  kLayout = 1,        // making or changing tables (host/accounts/postgres_layout.h)
  kLoginTallies = 2,  // the accounts' reads of tallies and the writes decided on them
};

// One value for a $N: text, a number (sent as its decimal text), or NULL.
class PostgresValue {
 public:
  PostgresValue(std::string_view text) : text_(std::string(text)) {}
  PostgresValue(const std::string& text) : text_(text) {}
  PostgresValue(const char* text) : text_(std::string(text)) {}
  PostgresValue(int64_t number) : text_(std::to_string(number)) {}
  PostgresValue(int number) : text_(std::to_string(number)) {}
  PostgresValue(std::nullopt_t) {}
  const std::optional<std::string>& text() const { return text_; }

 private:
  std::optional<std::string> text_;
};

// The rows of one statement, freed when it goes.
class PostgresResult {
 public:
  PostgresResult(std::shared_ptr<const LibpqLibrary> pq, PGresult* result);  // takes `result`
  ~PostgresResult();
  PostgresResult(PostgresResult&& other) noexcept;
  PostgresResult& operator=(PostgresResult&&) = delete;
  PostgresResult(const PostgresResult&) = delete;

  int rows() const;
  int columns() const;
  bool is_null(int row, int column) const;
  // A NULL reads as "" or 0.
  std::string text(int row, int column) const;
  int64_t number(int row, int column) const;
  // How many rows an INSERT, UPDATE or DELETE changed.
  int changed() const;

 private:
  std::shared_ptr<const LibpqLibrary> pq_;
  PGresult* result_;
};

// One asynchronous notification (LISTEN/NOTIFY): its channel and payload.
struct PostgresNotification {
  std::string channel;
  std::string payload;
};

class PostgresDatabase {
 public:
  // Connects; throws AccountError naming the server and libpq's reason.
  // `lock_wait_ms` 0: a statement waits for a lock as long as it takes.
  explicit PostgresDatabase(const std::string& uri, int lock_wait_ms = 0);
  ~PostgresDatabase();
  PostgresDatabase(const PostgresDatabase&) = delete;
  PostgresDatabase& operator=(const PostgresDatabase&) = delete;

  // Runs one statement; throws "cannot WHAT" with the server's reason.
  PostgresResult run(const char* sql, std::initializer_list<PostgresValue> values, const char* what);
  // As run(), but a statement refused for a unique constraint (SQLSTATE
  // 23505) gives nullopt instead of throwing.
  std::optional<PostgresResult> run_unless_taken(const char* sql, std::initializer_list<PostgresValue> values,
                                                 const char* what);
  [[noreturn]] void fail(const std::string& what, const std::string& reason) const;

  // The connection's socket, for a loop that waits for notifications (-1
  // while it is broken), and the notifications that have come.
  int socket() const;
  std::vector<PostgresNotification> take_notifications();

  const std::string& shown_uri() const { return shown_uri_; }

 private:
  PGresult* execute(const char* sql, std::initializer_list<PostgresValue> values);
  void connect();
  // What every connection, also one made anew, is set up with.
  void settle_session();
  bool broken() const;
  void reconnect_if_broken();

  std::shared_ptr<const LibpqLibrary> pq_;
  std::string uri_;
  std::string shown_uri_;
  int lock_wait_ms_;
  PGconn* connection_ = nullptr;
  bool transaction_open_ = false;  // set by PostgresTransaction

  friend class PostgresTransaction;
};

// BEGIN at once, then the advisory `lock` if one is given (waiting for the
// other hosts that hold it, as long as the database's lock wait); ROLLBACK
// when it goes uncommitted (also when an exception leaves the scope).
class PostgresTransaction {
 public:
  explicit PostgresTransaction(PostgresDatabase& db, std::optional<PostgresLock> lock = std::nullopt);
  ~PostgresTransaction();
  PostgresTransaction(const PostgresTransaction&) = delete;
  PostgresTransaction& operator=(const PostgresTransaction&) = delete;
  void commit();

 private:
  void roll_back() noexcept;

  PostgresDatabase& db_;
  bool open_ = true;
};

}  // namespace host

#endif  // TALVO_HOST_ACCOUNTS_POSTGRES_DATABASE_H_
