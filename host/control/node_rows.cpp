/*
 * Builds one listing row for a node by joining what the session knows with what the host's tables
 * in memory hold. Session facts are filled in first, then the table values, and the row is
 * returned early when there is less to tell. Nothing is written to the tables.
 */
#include "host/control/node_rows.h"

#include "host/core/memory_map.h"
#include "host/terminal/terminal_renderer.h"

namespace host::control {

NodeRow read_node_row(HostCore& core, uint16_t node, const SessionFacts* facts) {
  namespace ne = hostlink::node_entry;
  namespace ue = hostlink::user_entry;
  namespace pe = hostlink::program_entry;
  NodeRow row;
  // Nodes count from 0 inside the host and from 1 in the listing.
  row.node = node + 1;
  if (facts == nullptr) return row;
  const platform::Memory& memory = core.memory();
  const TerminalRenderer utf8(Charset::kUtf8, false);
  row.state = facts->in_door ? "door" : "ending";
  row.since = facts->since;
  row.idle_seconds = facts->idle_seconds;
  row.charset = facts->utf8 ? "utf8" : "cp437";
  // A terminal names itself in ASCII; anything else is shown as '?'.
  row.terminal_type = facts->terminal_type;
  row.via = facts->via;
  for (char& c : row.terminal_type) {
    if (static_cast<unsigned char>(c) >= 128) c = '?';
  }
  const platform::FarAddress user = user_entry_address(node);
  const platform::FarAddress node_entry = node_entry_address(node);
  row.width = memory.read16(user.plus(ue::kScreenWidth));
  row.ansi = static_cast<int16_t>(memory.read16(node_entry.plus(ne::kAnsi))) > 0;
  // Without a caller in the node table, the name, programs and status keep their defaults; width
  // and ANSI flag are already set.
  if (memory.read16(node_entry.plus(ne::kInUse)) == 0) return row;
  row.caller = utf8.encode(memory.read_text(user.plus(ue::kName), ue::kNameLength));
  for (int slot : core.node_programs(node)) {
    const platform::FarAddress entry = program_entry_address(slot);
    // A slot is listed only while its table entry carries this node's number as well.
    if (memory.read16(entry.plus(pe::kStatus)) != node) continue;
    row.programs.push_back(utf8.encode(memory.read_text(entry.plus(pe::kName), pe::kNameLength)));
  }
  row.status = utf8.encode(core.status_text(node));
  return row;
}

}  // namespace host::control
