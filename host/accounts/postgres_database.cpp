/*
 * Sends statements over one libpq connection and turns what libpq reports into results or
 * AccountErrors. run() goes through run_unless_taken() to execute(), which first makes a broken
 * connection anew. PostgresTransaction sets transaction_open_ in its database to forbid that while
 * its statements depend on one session, and it holds the database by reference, so the database
 * must outlive it. Results share ownership of the loaded library, whose functions they need until
 * they are freed.
 */
#include "host/accounts/postgres_database.h"

#include <cstdlib>
#include <utility>

#include "host/accounts/account_error.h"

namespace host {
namespace {

constexpr const char* kUniqueViolation = "23505";

void drop_notice(void*, const char*) {}

// libpq ends its messages with a newline, which would otherwise break up the error's text.
std::string trimmed_reason(const char* reason) {
  std::string text = reason != nullptr ? reason : "unknown error";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

PostgresResult::PostgresResult(std::shared_ptr<const LibpqLibrary> pq, PGresult* result)
    : pq_(std::move(pq)), result_(result) {}

PostgresResult::~PostgresResult() {
  if (result_ != nullptr) pq_->clear(result_);
}

// The source is left with null, so that only one of the two objects clears the PGresult.
PostgresResult::PostgresResult(PostgresResult&& other) noexcept
    : pq_(std::move(other.pq_)), result_(std::exchange(other.result_, nullptr)) {}

int PostgresResult::rows() const { return pq_->tuple_count(result_); }

int PostgresResult::columns() const { return pq_->field_count(result_); }

bool PostgresResult::is_null(int row, int column) const { return pq_->is_null(result_, row, column) != 0; }

std::string PostgresResult::text(int row, int column) const {
  if (is_null(row, column)) return "";
  return pq_->value(result_, row, column);
}

int64_t PostgresResult::number(int row, int column) const {
  if (is_null(row, column)) return 0;
  return std::strtoll(pq_->value(result_, row, column), nullptr, 10);
}

// libpq gives the count as text: "3" reads as 3, and the empty text of a statement such as CREATE
// TABLE as 0.
int PostgresResult::changed() const { return std::atoi(pq_->command_tuples(result_)); }

PostgresDatabase::PostgresDatabase(const std::string& uri, int lock_wait_ms)
    : pq_(LibpqLibrary::load()), uri_(uri), shown_uri_(uri_without_password(uri)), lock_wait_ms_(lock_wait_ms) {
  connect();
}

PostgresDatabase::~PostgresDatabase() {
  if (connection_ != nullptr) pq_->finish(connection_);
}

void PostgresDatabase::connect() {
  // The URI comes after the defaults, so that what it says wins.
  const char* keywords[] = {"connect_timeout", "fallback_application_name", "dbname", nullptr};
  const char* values[] = {"10", "vindel-host", uri_.c_str(), nullptr};
  // expand_dbname makes libpq take the URI in `dbname` apart; without it the whole URI would be a
  // database's name.
  connection_ = pq_->connectdb_params(keywords, values, /*expand_dbname=*/1);
  if (connection_ == nullptr) fail("connect", "out of memory");
  if (pq_->status(connection_) != CONNECTION_OK) {
    // The message belongs to the connection, so it is copied before finish() frees it.
    std::string reason = trimmed_reason(pq_->error_message(connection_));
    pq_->finish(connection_);  // the constructor throws: nothing else would
    connection_ = nullptr;
    fail("connect", reason);
  }
  settle_session();
}

void PostgresDatabase::settle_session() {
  pq_->set_notice_processor(connection_, drop_notice, nullptr);
  if (lock_wait_ms_ > 0) {
    // set_config() is used because SET takes no $1. The `false` makes the setting last for the
    // session, not just for one transaction.
    run("SELECT set_config('lock_timeout', $1, false)", {std::to_string(lock_wait_ms_) + "ms"},
        "set how long a statement waits for a lock");
  }
}

// Tells what libpq last noticed, without asking the server. A connection lost while idle can still
// look good here; then the next statement fails, and the one after it reconnects.
bool PostgresDatabase::broken() const { return pq_->status(connection_) != CONNECTION_OK; }

void PostgresDatabase::reconnect_if_broken() {
  if (!broken()) return;
  // Made anew, the connection would run the rest of a transaction's
  // statements outside it.
  if (transaction_open_) fail("go on with a transaction", "the connection to the server was lost");
  pq_->reset(connection_);
  if (broken()) fail("reconnect", trimmed_reason(pq_->error_message(connection_)));
  // The server's side of the session is new after a reset, so its lock_timeout has to be set
  // again.
  settle_session();
}

void PostgresDatabase::fail(const std::string& what, const std::string& reason) const {
  throw AccountError("user database " + shown_uri_ + ": cannot " + what + ": " + without_passwords_of(uri_, reason));
}

PGresult* PostgresDatabase::execute(const char* sql, std::initializer_list<PostgresValue> values) {
  reconnect_if_broken();
  std::vector<const char*> texts;
  texts.reserve(values.size());
  for (const PostgresValue& value : values) {
    // The pointers lead into the strings inside `values`, which outlive the call. A null pointer
    // is sent as SQL NULL.
    texts.push_back(value.text() ? value.text()->c_str() : nullptr);
  }
  // With no types given, the server infers each $N from its place in the statement. Result format
  // 0 asks for text, which text() and number() rely on.
  return pq_->exec_params(connection_, sql, static_cast<int>(texts.size()), nullptr, texts.data(), nullptr, nullptr,
                          /*result_format=*/0);
}

PostgresResult PostgresDatabase::run(const char* sql, std::initializer_list<PostgresValue> values, const char* what) {
  std::optional<PostgresResult> result = run_unless_taken(sql, values, what);
  if (!result) fail(what, "the value is taken");
  return std::move(*result);
}

std::optional<PostgresResult> PostgresDatabase::run_unless_taken(const char* sql,
                                                                 std::initializer_list<PostgresValue> values,
                                                                 const char* what) {
  PGresult* raw = execute(sql, values);
  if (raw == nullptr) fail(what, trimmed_reason(pq_->error_message(connection_)));
  // Owned from here on, so that every way out, the throwing one too, frees `raw`.
  PostgresResult result(pq_, raw);
  ExecStatusType status = pq_->result_status(raw);
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
  const char* state = pq_->result_error_field(raw, PG_DIAG_SQLSTATE);
  if (state != nullptr && std::string_view(state) == kUniqueViolation) return std::nullopt;
  fail(what, trimmed_reason(pq_->result_error_message(raw)));
}

int PostgresDatabase::socket() const {
  if (pq_->status(connection_) != CONNECTION_OK) return -1;
  return pq_->socket(connection_);
}

std::vector<PostgresNotification> PostgresDatabase::take_notifications() {
  std::vector<PostgresNotification> notifications;
  // notifies() hands out only what has already been read from the socket, so the input is taken in
  // first. A failed read gives an empty list, not an error.
  if (pq_->consume_input(connection_) == 0) return notifications;
  while (PGnotify* notification = pq_->notifies(connection_)) {
    notifications.push_back({notification->relname, notification->extra != nullptr ? notification->extra : ""});
    pq_->free_memory(notification);
  }
  return notifications;
}

PostgresTransaction::PostgresTransaction(PostgresDatabase& db, std::optional<PostgresLock> lock) : db_(db) {
  db_.run("BEGIN", {}, "begin a transaction");
  // Set only after BEGIN has succeeded, so that BEGIN itself may still reconnect.
  db_.transaction_open_ = true;
  if (!lock) return;
  try {
    db_.run("SELECT pg_advisory_xact_lock($1, $2)", {kPostgresLockSpace, static_cast<int>(*lock)},
            "wait for the other hosts' changes");
  } catch (const AccountError&) {
    roll_back();  // the destructor of an object never made does not run
    throw;
  }
}

PostgresTransaction::~PostgresTransaction() { roll_back(); }

void PostgresTransaction::roll_back() noexcept {
  if (!open_) return;
  // Cleared first, so that the destructor does nothing after an earlier roll-back.
  open_ = false;
  db_.transaction_open_ = false;
  // A broken connection took the transaction with it; making it anew here
  // would only keep the caller waiting.
  if (db_.broken()) return;
  try {
    db_.run("ROLLBACK", {}, "roll back a transaction");
  } catch (const AccountError&) {
  }
}

void PostgresTransaction::commit() {
  open_ = false;
  db_.transaction_open_ = false;
  db_.run("COMMIT", {}, "commit a transaction");
}

}  // namespace host
