/*
 * Turns each operation on the linked boards and their used tokens into SQL statements on one
 * PostgresDatabase. The constructor brings the tables up to date, so the other methods can count
 * on finding them. None of them opens a transaction: every statement commits by itself, and its
 * outcome is read from the rows it returned or the number it changed. Names and sealed keys cross
 * as hex, because values are handed to libpq as C strings, which end at the first zero byte.
 */
#include "host/accounts/postgres_board_tables.h"

#include "host/accounts/postgres_layout.h"

namespace host {
namespace {

// The layout's steps, in order: step N brings the tables of version N - 1
// to version N. Version 0 has none of them.
constexpr PostgresLayoutStep kLayoutSteps[] = {
    // 1: the boards, and the tokens they have used.
    {"CREATE TABLE vindel_boards ("
     "  folded_tag TEXT COLLATE \"C\" PRIMARY KEY,"
     "  tag TEXT NOT NULL,"
     "  name BYTEA NOT NULL,"
     "  sealed_key BYTEA NOT NULL,"
     "  created BIGINT NOT NULL,"
     "  last_call BIGINT,"
     "  last_address TEXT NOT NULL DEFAULT '')",
     "CREATE TABLE vindel_board_tokens ("
     "  mac TEXT COLLATE \"C\" PRIMARY KEY,"
     "  expires BIGINT NOT NULL)"},
};
// read_board() takes these by position, 0 to 4, so a change of order here needs the same change
// there.
constexpr const char* kColumns = "tag, encode(name, 'hex'), created, last_call, last_address";

// Bytes travel as hex text: decode($N, 'hex') in, encode(..., 'hex') out.
std::string hex_of(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  // Taken as unsigned, since a negative char would index outside kDigits. The byte 0xE9 gives 14
  // and 9, so "e9".
  for (unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0f];
  }
  return hex;
}

// Reverses hex_of() for the lower-case digits that encode() writes; an upper-case digit would come
// out wrong. "e9" gives 14 * 16 + 9 = 233.
std::string bytes_of(std::string_view hex) {
  auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1]));
  return bytes;
}

Board read_board(const PostgresResult& rows, int row) {
  Board board;
  board.tag = rows.text(row, 0);
  board.name = bytes_of(rows.text(row, 1));
  board.created = rows.number(row, 2);
  // number() reads NULL as 0, so without this check a board that has not called yet would seem to
  // have called at time 0.
  if (!rows.is_null(row, 3)) board.last_call = rows.number(row, 3);
  board.last_address = rows.text(row, 4);
  return board;
}

}  // namespace

PostgresBoardTables::PostgresBoardTables(const std::string& uri, int lock_wait_ms) : db_(uri, lock_wait_ms) {
  bring_layout_up_to_date(db_, kLayoutTable, kLayoutSteps, "the boards' tables");
}

BoardAddResult PostgresBoardTables::add(const std::string& folded, std::string_view tag, std::string_view name,
                                        const std::string& sealed_key, int64_t now) {
  PostgresResult added = db_.run(
      "INSERT INTO vindel_boards (folded_tag, tag, name, sealed_key, created) "
      "VALUES ($1, $2, decode($3, 'hex'), decode($4, 'hex'), $5) ON CONFLICT (folded_tag) DO NOTHING",
      {folded, tag, hex_of(name), hex_of(sealed_key), now}, "add a board");
  // A tag already present makes the INSERT change 0 rows instead of failing, so a duplicate comes
  // back as kTagTaken and not as an exception.
  return added.changed() == 1 ? BoardAddResult::kAdded : BoardAddResult::kTagTaken;
}

std::optional<Board> PostgresBoardTables::find(const std::string& folded) {
  PostgresResult found =
      db_.run((std::string("SELECT ") + kColumns + " FROM vindel_boards WHERE folded_tag = $1").c_str(), {folded},
              "look up a board");
  if (found.rows() == 0) return std::nullopt;
  return read_board(found, 0);
}

std::vector<Board> PostgresBoardTables::list() {
  PostgresResult rows = db_.run((std::string("SELECT ") + kColumns + " FROM vindel_boards ORDER BY folded_tag").c_str(),
                                {}, "list the boards");
  std::vector<Board> boards;
  for (int row = 0; row < rows.rows(); ++row) boards.push_back(read_board(rows, row));
  return boards;
}

bool PostgresBoardTables::remove(const std::string& folded) {
  return db_.run("DELETE FROM vindel_boards WHERE folded_tag = $1", {folded}, "remove a board").changed() > 0;
}

// Gives false only when no board has the tag: PostgreSQL counts the rows an UPDATE matched, even
// if the key stays the same.
bool PostgresBoardTables::set_sealed_key(const std::string& folded, const std::string& sealed_key) {
  return db_.run("UPDATE vindel_boards SET sealed_key = decode($2, 'hex') WHERE folded_tag = $1",
                 {folded, hex_of(sealed_key)}, "change a board's key")
             .changed() > 0;
}

std::optional<std::string> PostgresBoardTables::sealed_key(const std::string& folded) {
  PostgresResult found = db_.run("SELECT encode(sealed_key, 'hex') FROM vindel_boards WHERE folded_tag = $1",
                                 {folded}, "read a board's key");
  if (found.rows() == 0) return std::nullopt;
  return bytes_of(found.text(0, 0));
}

bool PostgresBoardTables::use_token(std::string_view mac_hex, int64_t expires, int64_t now) {
  // With `now` 100, a token that expires at 99 is dropped and one that expires at 100 is kept.
  db_.run("DELETE FROM vindel_board_tokens WHERE expires < $1", {now}, "forget expired tokens");
  // The first call with a MAC inserts a row and gives true; a repeat while that row is there
  // changes 0 rows and gives false.
  return db_.run("INSERT INTO vindel_board_tokens (mac, expires) VALUES ($1, $2) ON CONFLICT (mac) DO NOTHING",
                 {mac_hex, expires}, "record a token")
             .changed() == 1;
}

// A tag that matches no board changes nothing, and the caller isn't told.
void PostgresBoardTables::record_call(const std::string& folded, std::string_view address, int64_t now) {
  db_.run("UPDATE vindel_boards SET last_call = $2, last_address = $3 WHERE folded_tag = $1", {folded, now, address},
          "record a board's call");
}

}  // namespace host
