/*
 * Finds out which version a part's tables have and runs the steps they lack. The version is read
 * once without a lock, to spare up-to-date databases the wait, and again under the lock, since
 * another host may have changed it in between.
 */
#include "host/accounts/postgres_layout.h"

namespace host {

int64_t layout_version(PostgresDatabase& db, const std::string& layout_table) {
  // to_regclass() gives NULL for an unknown table, where a plain SELECT would fail.
  PostgresResult exists = db.run("SELECT to_regclass($1) IS NOT NULL", {layout_table}, "look for the layout's table");
  if (exists.text(0, 0) != "t") return 0;
  // The table's name is this program's own, never a value from outside.
  PostgresResult version =
      db.run(("SELECT version FROM " + layout_table).c_str(), {}, "read the version of the layout");
  return version.rows() == 1 ? version.number(0, 0) : 0;
}

void bring_layout_up_to_date(PostgresDatabase& db, const std::string& layout_table,
                             std::span<const PostgresLayoutStep> steps, const std::string& part) {
  const auto newest = static_cast<int64_t>(steps.size());
  if (layout_version(db, layout_table) >= newest) return;
  PostgresTransaction change(db, PostgresLock::kLayout);
  // The key and the CHECK together allow one row at most, so the INSERT below leaves an existing
  // version alone.
  const std::string make_table = "CREATE TABLE IF NOT EXISTS " + layout_table +
                                 " (one_row BOOLEAN PRIMARY KEY DEFAULT TRUE CHECK (one_row),"
                                 "  version INTEGER NOT NULL)";
  db.run(make_table.c_str(), {}, "make the layout's table");
  db.run(("INSERT INTO " + layout_table + " (version) VALUES (0) ON CONFLICT DO NOTHING").c_str(), {},
         "start the layout's version");
  int64_t version = layout_version(db, layout_table);
  if (version >= newest) return;  // another host took the steps meanwhile
  const std::string what = "bring " + part + " to version ";
  // From version 1 with three steps, steps[1] and steps[2] run, named as versions 2 and 3.
  for (; version < newest; ++version) {
    const std::string step_what = what + std::to_string(version + 1);
    for (const char* statement : steps[static_cast<size_t>(version)]) db.run(statement, {}, step_what.c_str());
  }
  db.run(("UPDATE " + layout_table + " SET version = $1").c_str(), {newest}, "record the layout's version");
  change.commit();
}

}  // namespace host
