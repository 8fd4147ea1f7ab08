// The linked boards as a database keeps them: the calls that BoardStore
// (host/accounts/board_store.h) makes on the boards' tables of one kind of
// database, SQLite's file (sqlite_board_tables.h) or a PostgreSQL server
// (postgres_board_tables.h). BoardStore checks and folds tags and seals
// keys; the tables only store, find and change, by folded tag.
#ifndef TALVO_HOST_ACCOUNTS_BOARD_TABLES_H_
#define TALVO_HOST_ACCOUNTS_BOARD_TABLES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct Board {
  std::string tag;  // as the sysop wrote it
  std::string name;
  int64_t created = 0;
  std::optional<int64_t> last_call;
  std::string last_address;  // where its last caller came from, "" before any
};

enum class BoardAddResult { kAdded, kTagTaken };

class BoardTables {
 public:
  virtual ~BoardTables() = default;

  // `sealed_key`: bytes, as BoardSecret::seal() made them.
  virtual BoardAddResult add(const std::string& folded, std::string_view tag, std::string_view name,
                             const std::string& sealed_key, int64_t now) = 0;
  virtual std::optional<Board> find(const std::string& folded) = 0;
  // By folded tag.
  virtual std::vector<Board> list() = 0;
  // False when there is no such board.
  virtual bool remove(const std::string& folded) = 0;
  virtual bool set_sealed_key(const std::string& folded, const std::string& sealed_key) = 0;
  virtual std::optional<std::string> sealed_key(const std::string& folded) = 0;
  // Forgets the tokens expired at `now`, then marks this one used until
  // `expires`: false when it was used already, on any host.
  virtual bool use_token(std::string_view mac_hex, int64_t expires, int64_t now) = 0;
  virtual void record_call(const std::string& folded, std::string_view address, int64_t now) = 0;
};

}  // namespace host

#endif  // TALVO_HOST_ACCOUNTS_BOARD_TABLES_H_
