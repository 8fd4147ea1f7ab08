/*
 * Carries out the `vindel-host board` commands that add, list and delete boards, renew a key and
 * make a token. They return 0 or 1 and turn exceptions into a line on standard error. Keys, tokens
 * and the list go to standard output, other messages to standard error, so a script can capture
 * the result alone. Except for board_add, which may create the database, the commands go through
 * with_existing_boards, which opens the account store, then the board store, and runs the
 * command's lambda on them.
 */
#include "host/admin/board_commands.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <vector>

#include "host/accounts/account_store.h"
#include "host/accounts/board_names.h"
#include "host/accounts/board_store.h"
#include "host/accounts/board_token.h"
#include "host/accounts/login_checker.h"
#include "host/accounts/postgres_uri.h"
#include "host/log/log.h"

namespace host {
namespace {

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

std::string time_text(int64_t seconds) { return utc_time_text(seconds, "%Y-%m-%d %H:%M UTC"); }

// Runs `body` on the stores of an existing database; errors go to standard
// error as "vindel-host board COMMAND: ...".
int with_existing_boards(const BoardDatabase& database, const char* command,
                         const std::function<int(AccountStore&, BoardStore&, const std::string& who)>& body) {
  const std::string who = std::string("vindel-host board ") + command;
  // Passing this makes a path that cannot be examined count as missing instead of throwing outside
  // the try. The test comes before the stores open because AccountStore makes a missing file, and
  // a mistyped path would leave a new database behind.
  std::error_code error;
  // A server's database is made on first use; a mistyped URI finds no server.
  if (!is_postgres_uri(database.users) && !std::filesystem::is_regular_file(database.users, error)) {
    std::cerr << who << ": no user database " << database.users << " (only `board add` and `user add` make one)\n";
    return 1;
  }
  try {
    AccountStore accounts(database.users, AccountStore::kCommandBusyWaitMs);
    BoardStore boards(database.users, database.secret, AccountStore::kCommandBusyWaitMs);
    return body(accounts, boards, who);
  } catch (const std::exception& failure) {
    std::cerr << who << ": " << failure.what() << "\n";
    return 1;
  }
}

int no_board(const std::string& who, const std::string& tag, const BoardDatabase& database) {
  // The message goes through database_shown because the raw value may be a URI with a password in
  // it.
  std::cerr << who << ": no board tagged \"" << tag << "\" in " << database_shown(database.users) << "\n";
  return 1;
}

// The hold on the address of the board's last caller, or "-".
std::string holds_text(AccountStore& accounts, const Board& board, int64_t at) {
  if (board.last_address.empty()) return "-";
  // Holds belong to addresses, not to boards: this is the failure tally of the last caller's
  // address, shared with whoever else calls from there.
  LoginTally tally = accounts.tally(TallyKind::kAddressFailures, address_key(board.last_address));
  if (tally.held_until <= at) return "-";
  return board.last_address + " held until " + time_text(tally.held_until);
}

// Lines of columns, each padded to its widest.
std::string table(const std::vector<std::vector<std::string>>& lines) {
  std::vector<size_t> widths;
  for (const auto& line : lines) {
    widths.resize(std::max(widths.size(), line.size()));
    for (size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], line[i].size());
  }
  std::string out;
  for (const auto& line : lines) {
    std::string text;
    for (size_t i = 0; i < line.size(); ++i) {
      text += line[i];
      // Pads to the column's width plus two spaces: with TAG above ab the width is 3, so ab gets 3
      // - 2 + 2 = 3 spaces. The last cell gets none, so lines have no trailing padding.
      if (i + 1 < line.size()) text += std::string(widths[i] - line[i].size() + 2, ' ');
    }
    out += text + "\n";
  }
  return out;
}

}  // namespace

int board_add(const BoardDatabase& database, const std::string& tag, const std::string& name) {
  const std::string who = "vindel-host board add";
  try {
    // Checked before the stores open, so that a refused tag does not create a database.
    if (std::string problem = board_tag_problem(tag); !problem.empty()) {
      std::cerr << who << ": \"" << tag << "\": " << problem << "\n";
      return 1;
    }
    AccountStore accounts(database.users, AccountStore::kCommandBusyWaitMs);  // makes the file when it is new
    BoardStore boards(database.users, database.secret, AccountStore::kCommandBusyWaitMs);
    const BoardKey key = BoardKey::random();
    if (boards.add(tag, name.empty() ? tag : name, key, now()) == BoardStore::AddResult::kTagTaken) {
      std::cerr << who << ": a board tagged \"" << tag << "\" exists already (tags are case-blind)\n";
      return 1;
    }
    // Printed only after add has stored it, so a key on standard output is one that the store
    // holds.
    std::cout << key.base64() << "\n";
    std::cerr << "vindel-host: added board " << tag << "; its key (above) is shown only now: give it to the board\n";
    return 0;
  } catch (const std::exception& error) {
    std::cerr << who << ": " << error.what() << "\n";
    return 1;
  }
}

int board_list(const BoardDatabase& database, const BoardCallersNow& callers_now) {
  return with_existing_boards(database, "list", [&](AccountStore& accounts, BoardStore& boards, const std::string&) {
    // One reading of the clock serves the whole list, so the holds of all boards are judged at the
    // same moment.
    const int64_t at = now();
    std::vector<std::vector<std::string>> lines = {{"TAG", "NAME", "NOW", "LAST CALL", "HOLDS"}};
    for (const Board& board : boards.list()) {
      // "-" means that the callers are not known; when callers_now is given, a board missing from
      // it shows 0. Its keys are folded tags, hence the folding before the lookup.
      std::string on = "-";
      if (callers_now) {
        auto found = callers_now->find(fold_board_tag(board.tag));
        on = std::to_string(found == callers_now->end() ? 0 : found->second);
      }
      lines.push_back({board.tag, board.name, on, board.last_call ? time_text(*board.last_call) : "never",
                       holds_text(accounts, board, at)});
    }
    std::cout << table(lines);
    return 0;
  });
}

int board_delete(const BoardDatabase& database, const std::string& tag) {
  return with_existing_boards(database, "del", [&](AccountStore&, BoardStore& boards, const std::string& who) {
    if (!boards.remove(tag)) return no_board(who, tag, database);
    std::cerr << "vindel-host: deleted the board " << tag << "\n";
    return 0;
  });
}

int board_new_key(const BoardDatabase& database, const std::string& tag) {
  return with_existing_boards(database, "key", [&](AccountStore&, BoardStore& boards, const std::string& who) {
    const BoardKey key = BoardKey::random();
    // An unknown tag changes nothing, and the new key is dropped without being printed.
    if (!boards.set_key(tag, key)) return no_board(who, tag, database);
    std::cout << key.base64() << "\n";
    std::cerr << "vindel-host: board " << tag
              << " has a new key (above), shown only now; the old one no longer works\n";
    return 0;
  });
}

int board_token(const BoardDatabase& database, const std::string& tag, const std::string& name) {
  return with_existing_boards(database, "token", [&](AccountStore&, BoardStore& boards, const std::string& who) {
    if (std::string problem = board_caller_problem(name); !problem.empty()) {
      std::cerr << who << ": \"" << name << "\": " << problem << "\n";
      return 1;
    }
    std::optional<Board> board = boards.find(tag);
    std::optional<BoardKey> key = boards.key(tag);
    // The board and its key come from two separate reads, so both are checked before either is
    // used.
    if (!board || !key) return no_board(who, tag, database);
    // The stored tag goes in, not the typed one, which may differ in case. The token is only
    // printed: neither store is told of it.
    std::cout << make_board_token(*key, board->tag, now(), name) << "\n";
    return 0;
  });
}

}  // namespace host
