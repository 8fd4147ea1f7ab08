/*
 * Turns node rows into text, either an aligned table or one line of JSON. The table is first
 * collected as cells, because the optional columns and the column widths depend on all the rows,
 * and is padded and joined only at the end. Both forms cut a free node short and take a linked
 * board's name from the caller's name. They differ in control characters: the table replaces them
 * through printable(), while JSON keeps them as escapes.
 */
#include "host/control/node_listing.h"

#include <algorithm>
#include <ctime>

#include "host/log/log.h"

namespace host::control {
namespace {

// Characters, not bytes: the texts are UTF-8.
size_t display_width(std::string_view text) {
  // In UTF-8 each byte after the first of a character has the form 10xxxxxx, so only the other
  // bytes are counted: "é" (C3 A9) counts as 1. A double-width character also counts as 1.
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string since_text(int64_t since, int64_t now) {
  std::time_t call = static_cast<std::time_t>(since);
  std::time_t today = static_cast<std::time_t>(now);
  std::tm call_parts{};
  std::tm today_parts{};
  localtime_r(&call, &call_parts);
  localtime_r(&today, &today_parts);
  // The day of the year repeats every year, so the year must match too.
  bool same_day = call_parts.tm_year == today_parts.tm_year && call_parts.tm_yday == today_parts.tm_yday;
  char text[32];
  std::strftime(text, sizeof text, same_day ? "%H:%M" : "%b %d %H:%M", &call_parts);
  return text;
}

// 65 gives "1:05", 3599 gives "59:59" and 3725 gives "1:02:05". A negative time is shown as
// "0:00".
std::string idle_text(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char text[32];
  if (seconds < 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  }
  return text;
}

std::string json_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 32 || byte == 127) {
      out += "\\u00";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

std::string iso_time(int64_t seconds) { return utc_time_text(seconds, "%Y-%m-%dT%H:%M:%SZ"); }

// The linked board whose caller is on the node: a board's callers are
// NAME@TAG (host/accounts/board_names.h), and no local name holds '@'.
std::string board_of(const NodeRow& row) {
  // "Ann@NORTH" gives "NORTH"; a name without '@' gives an empty text, which the callers read as
  // no linked board.
  size_t at = row.caller.rfind('@');
  return at == std::string::npos ? "" : row.caller.substr(at + 1);
}

std::string programs_text(const NodeRow& row) {
  std::string text;
  for (const std::string& program : row.programs) {
    if (!text.empty()) text += " > ";
    text += program;
  }
  return text;
}

}  // namespace

// Works byte by byte without harming UTF-8, since the bytes of its longer characters are all 128
// or above. The length stays the same.
std::string printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) c = '?';
  }
  return out;
}

std::string nodes_table(const std::vector<NodeRow>& rows, int64_t now) {
  using Line = std::vector<std::string>;
  std::vector<Line> lines = {{"NODE", "CALLER", "VIA", "ADDRESS", "SINCE", "IDLE", "TERMINAL", "PROGRAM", "STATUS"}};
  for (const NodeRow& row : rows) {
    const std::string node = std::to_string(row.node) + (row.locked ? " locked" : "");
    if (row.state == "free") {
      lines.push_back({node, "(free)"});
      continue;
    }
    std::string terminal = std::string(row.ansi ? "ANSI" : "plain") + " " + (row.charset == "utf8" ? "UTF-8" : "CP437") +
                           " " + std::to_string(row.width) +
                           (row.terminal_type.empty() ? "" : " " + printable(row.terminal_type));
    lines.push_back({node, row.state == "ending" ? "(call ending)" : printable(row.caller), printable(row.via),
                     printable(row.address), since_text(row.since, now), idle_text(row.idle_seconds), terminal,
                     printable(programs_text(row)), printable(row.status)});
  }
  // A BOARD column after VIA while a linked board's caller is on.
  if (std::any_of(rows.begin(), rows.end(), [](const NodeRow& row) { return !board_of(row).empty(); })) {
    for (size_t i = 0; i < lines.size(); ++i) {
      // A free node's line has just two cells, so inserting at index 3 would be past its end. This
      // step must come before the HOST column, which adds a cell in front of every line and would
      // shift both the count and the index.
      if (lines[i].size() <= 2) continue;  // a free node
      const NodeRow* row = i == 0 ? nullptr : &rows[i - 1];
      lines[i].insert(lines[i].begin() + 3, row == nullptr ? "BOARD" : printable(board_of(*row)));
    }
  }
  // A HOST column first in the listing of a board of several hosts.
  if (std::any_of(rows.begin(), rows.end(), [](const NodeRow& row) { return !row.host.empty(); })) {
    for (size_t i = 0; i < lines.size(); ++i) {
      lines[i].insert(lines[i].begin(), i == 0 ? "HOST" : printable(rows[i - 1].host));
    }
  }
  // Sized by the heading after both insertions, when no line has more cells than it; a free node's
  // line has fewer.
  std::vector<size_t> widths(lines.front().size(), 0);
  for (const Line& line : lines) {
    for (size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], display_width(line[i]));
  }
  std::string out;
  for (const Line& line : lines) {
    std::string text;
    for (size_t i = 0; i < line.size(); ++i) {
      text += line[i];
      // Padding is counted in characters, as the widths are, plus a gap of two: "Ann" in a column
      // 6 wide gets 6 - 3 + 2 = 5 spaces. std::setw would count bytes and misalign names with
      // accents.
      if (i + 1 < line.size()) text += std::string(widths[i] - display_width(line[i]) + 2, ' ');
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text + "\n";
  }
  return out;
}

std::string nodes_json(const std::vector<NodeRow>& rows) {
  std::string out = "{\"nodes\":[";
  for (size_t i = 0; i < rows.size(); ++i) {
    const NodeRow& row = rows[i];
    if (i > 0) out += ",";
    out += "{";
    if (!row.host.empty()) out += "\"host\":" + json_string(row.host) + ",";
    out += "\"node\":" + std::to_string(row.node) + ",\"state\":" + json_string(row.state) +
           ",\"locked\":" + (row.locked ? "true" : "false");
    // A free node's object ends after "locked", so scripts must not expect the caller's keys
    // there. "board" is likewise left out when the caller's name has no '@'.
    if (row.state != "free") {
      out += ",\"caller\":" + json_string(row.caller) + ",\"via\":" + json_string(row.via) +
             (board_of(row).empty() ? "" : ",\"board\":" + json_string(board_of(row))) +
             ",\"address\":" + json_string(row.address) + ",\"since\":" + json_string(iso_time(row.since)) +
             ",\"idle_seconds\":" + std::to_string(row.idle_seconds) + ",\"terminal\":{\"ansi\":" +
             (row.ansi ? "true" : "false") + ",\"charset\":" + json_string(row.charset) +
             ",\"width\":" + std::to_string(row.width) + ",\"type\":" + json_string(row.terminal_type) +
             "},\"programs\":[";
      for (size_t p = 0; p < row.programs.size(); ++p) {
        out += (p > 0 ? "," : "") + json_string(row.programs[p]);
      }
      out += "],\"status\":" + json_string(row.status);
    }
    out += "}";
  }
  return out + "]}\n";
}

}  // namespace host::control
