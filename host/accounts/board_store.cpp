/*
 * Joins the boards' tables to the secret that seals their keys. The folded tag is both the key of
 * a board's row and an input to the sealing, so every call that names a board folds its tag first.
 * The secret is opened when a key is first sealed or unsealed; listing, finding, tokens and call
 * records work without it.
 */
#include "host/accounts/board_store.h"

#include "host/accounts/board_names.h"
#include "host/accounts/postgres_board_tables.h"
#include "host/accounts/postgres_uri.h"
#include "host/accounts/sqlite_board_tables.h"

namespace host {
namespace {

std::unique_ptr<BoardTables> open_tables(const std::string& database, int busy_wait_ms) {
  if (is_postgres_uri(database)) return std::make_unique<PostgresBoardTables>(database, busy_wait_ms);
  return std::make_unique<SqliteBoardTables>(database, busy_wait_ms);
}

}  // namespace

// Only the path of the secret is settled here; the file is neither read nor made yet.
BoardStore::BoardStore(const std::string& database, const std::string& secret_path, int busy_wait_ms)
    : shown_database_(database_shown(database)),
      secret_path_(secret_path.empty() ? BoardSecret::default_path(database) : secret_path),
      tables_(open_tables(database, busy_wait_ms)) {}

BoardStore::~BoardStore() = default;

// `use` matters only until the secret is open, as later calls return the one kept. If opening
// throws, nothing is kept and the next call tries again.
const BoardSecret& BoardStore::secret(BoardSecret::Use use) {
  if (!secret_) secret_ = BoardSecret::open(secret_path_, use);
  return *secret_;
}

BoardStore::AddResult BoardStore::add(std::string_view tag, std::string_view name, const BoardKey& key,
                                      int64_t now) {
  if (std::string problem = board_tag_problem(tag); !problem.empty()) {
    throw AccountError("board \"" + std::string(tag) + "\": " + problem);
  }
  const std::string folded = fold_board_tag(tag);
  // Sealing comes before the tables can answer kTagTaken, so even a refused add may have made the
  // secret file.
  const std::string sealed = secret(BoardSecret::Use::kMakeIfMissing).seal(folded, key);
  return tables_->add(folded, tag, name, sealed, now);
}

std::optional<Board> BoardStore::find(std::string_view tag) { return tables_->find(fold_board_tag(tag)); }

std::vector<Board> BoardStore::list() { return tables_->list(); }

bool BoardStore::remove(std::string_view tag) { return tables_->remove(fold_board_tag(tag)); }

bool BoardStore::set_key(std::string_view tag, const BoardKey& key) {
  const std::string folded = fold_board_tag(tag);
  return tables_->set_sealed_key(folded, secret(BoardSecret::Use::kMakeIfMissing).seal(folded, key));
}

std::optional<BoardKey> BoardStore::key(std::string_view tag) {
  const std::string folded = fold_board_tag(tag);
  std::optional<std::string> sealed = tables_->sealed_key(folded);
  // An unknown board returns before the secret is touched, so this needs no secret file.
  if (!sealed) return std::nullopt;
  // kExisting, because a newly made secret could not unseal a key sealed earlier; a missing file
  // is reported instead.
  std::optional<BoardKey> key = secret(BoardSecret::Use::kExisting).unseal(folded, *sealed);
  if (!key) {
    throw AccountError("user database " + shown_database_ + ": the key of board " + std::string(tag) +
                       " does not unseal with " + secret_path_ + " (give the board a new key)");
  }
  return key;
}

bool BoardStore::use_token(std::string_view mac_hex, int64_t expires, int64_t now) {
  return tables_->use_token(mac_hex, expires, now);
}

void BoardStore::record_call(std::string_view tag, std::string_view address, int64_t now) {
  tables_->record_call(fold_board_tag(tag), address, now);
}

}  // namespace host
