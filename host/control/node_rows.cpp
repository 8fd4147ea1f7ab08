/*
 * Builds one node's row from two sources: the tables in the host's memory and the facts the
 * session brings along. The row is first read in full and then cut to its limits, and
 * read_node_row joins the two steps. Table texts are turned into UTF-8 before the cut, so the
 * limits count characters and not bytes.
 */
#include "host/control/node_rows.h"

#include "host/core/memory_map.h"
#include "host/terminal/terminal_renderer.h"
#include "host/terminal/terminal_type.h"

namespace host::control {
namespace {

// The first `most` characters of UTF-8 text, never half of one.
std::string first_characters(const std::string& text, size_t most) {
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool starts_character = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    // The count goes up only on a byte that starts a character. With `most` 2, "aéb" is cut at its
    // third start, index 3, which leaves the three bytes of "aé".
    if (starts_character && characters++ == most) return text.substr(0, i);
  }
  return text;
}

NodeRow unbounded_row(HostCore& core, uint16_t node, const SessionFacts* facts) {
  namespace ne = hostlink::node_entry;
  namespace ue = hostlink::user_entry;
  namespace pe = hostlink::program_entry;
  NodeRow row;
  // Nodes count from 0 in the tables and from 1 in the listing.
  row.node = node + 1;
  if (facts == nullptr) return row;
  const platform::Memory& memory = core.memory();
  const TerminalRenderer utf8(Charset::kUtf8, false);
  row.state = facts->in_door ? "door" : "ending";
  row.since = facts->since;
  row.idle_seconds = facts->idle_seconds;
  row.charset = facts->utf8 ? "utf8" : "cp437";
  row.terminal_type = facts->terminal_type;
  row.via = facts->via;
  row.address = facts->address;
  const platform::FarAddress user = user_entry_address(node);
  const platform::FarAddress node_entry = node_entry_address(node);
  row.width = memory.read16(user.plus(ue::kScreenWidth));
  // Read as signed, so a word of 0xFFFF is -1 and counts as no ANSI.
  row.ansi = static_cast<int16_t>(memory.read16(node_entry.plus(ne::kAnsi))) > 0;
  // The name, programs and status are read only while the node is marked in use; otherwise the row
  // goes out with the session's facts, width and ANSI flag alone.
  if (memory.read16(node_entry.plus(ne::kInUse)) == 0) return row;
  row.caller = utf8.encode(memory.read_text(user.plus(ue::kName), ue::kNameLength));
  for (int slot : core.node_programs(node)) {
    const platform::FarAddress entry = program_entry_address(slot);
    // A slot is listed only while its status word holds this node's number, counted from 0.
    if (memory.read16(entry.plus(pe::kStatus)) != node) continue;
    row.programs.push_back(utf8.encode(memory.read_text(entry.plus(pe::kName), pe::kNameLength)));
  }
  row.status = utf8.encode(core.status_text(node));
  return row;
}

}  // namespace

NodeRow read_node_row(HostCore& core, uint16_t node, const SessionFacts* facts) {
  return bounded_row(unbounded_row(core, node, facts));
}

// Cutting a row that is already within the limits changes nothing, so it may be applied again.
NodeRow bounded_row(NodeRow row) {
  row.caller = first_characters(row.caller, hostlink::user_entry::kNameLength);
  // The connection keeps only a name of what the terminal said
  // (terminal_type_as_kept); here it is only held to a name's length.
  row.terminal_type = first_characters(row.terminal_type, kLongestTerminalType);
  row.via = first_characters(row.via, kLongestVia);
  row.address = first_characters(row.address, kLongestAddress);
  // The test matters: resize() alone would fill a shorter list up with empty names.
  if (row.programs.size() > kMostProgramsShown) row.programs.resize(kMostProgramsShown);
  for (std::string& program : row.programs) program = first_characters(program, hostlink::program_entry::kNameLength);
  row.status = first_characters(row.status, kLongestStatus);
  return row;
}

}  // namespace host::control
