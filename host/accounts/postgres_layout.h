// The layout of one part's tables (the accounts', the boards') in the
// board's PostgreSQL database, with its version, as SQLite's user_version
// keeps the layout of a file: a one-row table PART_layout holds the
// version, and step N of the part's list brings version N - 1 to N
// (version 0: none of its tables).
//
//   constexpr PostgresLayoutStep kSteps[] = {{"CREATE TABLE vindel_boards (...)", "..."}};
//   bring_layout_up_to_date(db, "vindel_boards_layout", kSteps, "the boards' tables");
//
// A database already up to date is only read: no lock, no change. Else
// the steps run in one transaction under the layout's advisory lock
// (PostgresLock::kLayout), which reads the version again first: hosts that
// start at once on a new or older database each find it made, or make it,
// once. A database of a newer layout than this host knows is left as it is.
//
// The tables of every part are named vindel_..., so that they stand apart
// from whatever else the database holds.
#ifndef TALVO_HOST_ACCOUNTS_POSTGRES_LAYOUT_H_
#define TALVO_HOST_ACCOUNTS_POSTGRES_LAYOUT_H_

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "host/accounts/postgres_database.h"

namespace host {

// The statements of one step, each run alone (none takes values).
using PostgresLayoutStep = std::initializer_list<const char*>;

// The version that `layout_table` holds, 0 when it does not exist yet.
int64_t layout_version(PostgresDatabase& db, const std::string& layout_table);
void bring_layout_up_to_date(PostgresDatabase& db, const std::string& layout_table,
                             std::span<const PostgresLayoutStep> steps, const std::string& part);

}  // namespace host

#endif  // TALVO_HOST_ACCOUNTS_POSTGRES_LAYOUT_H_
