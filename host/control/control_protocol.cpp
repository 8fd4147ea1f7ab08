/*
 * Converts between the structs of the control protocol and its text lines in two layers.
 * encode_line and decode_line split and escape fields without knowing their meaning, while the row
 * and request functions map fields to NodeRow and Request. Sending goes from struct to fields to
 * line and receiving goes the other way, where a malformed line or field gives nothing instead of
 * a half-filled struct. No state is kept between calls. The writer and the reader of a row or
 * request agree only by field position, so they have to change together.
 */
#include "host/control/control_protocol.h"

#include <charconv>

namespace host::control {
namespace {

// Both limits are checked on the wide or short parsed value before it is narrowed to int, and the
// error texts quote them.
constexpr int kMostMinutes = 24 * 60;
constexpr int kHighestNode = 64;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes the whole text or nothing: "12x" fails because from_chars stops before the end, and a
// number too large for 64 bits fails with an error code. A leading '-' is accepted and a '+' is
// not, so callers that want digits only check for that first.
std::optional<int64_t> parse_integer(std::string_view text) {
  int64_t value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// Because tabs and line feeds inside a field are escaped, a raw tab in the result is a field
// boundary and the one raw line feed is the end. The fields "page", "2" and a text holding a tab
// thus still make three fields.
std::string encode_line(const std::vector<std::string>& fields) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line.push_back('\t');
    for (char c : fields[i]) {
      // Where char is signed, the bytes of UTF-8 text are negative and would pass the "below 32"
      // test; as unsigned they are 128 or more and go out unchanged.
      unsigned char byte = static_cast<unsigned char>(c);
      switch (c) {
        case '\\': line += "\\\\"; break;
        case '\t': line += "\\t"; break;
        case '\n': line += "\\n"; break;
        case '\r': line += "\\r"; break;
        default:
          if (byte < 32 || byte == 127) {
            line += "\\x";
            // The high half comes first: escape, byte 27, gives 27 >> 4 = 1 and 27 & 15 = 11,
            // written as \x1b.
            line.push_back(kHex[byte >> 4]);
            line.push_back(kHex[byte & 15]);
          } else {
            line.push_back(c);
          }
      }
    }
  }
  line.push_back('\n');
  return line;
}

std::optional<std::vector<std::string>> decode_line(std::string_view line) {
  // Starting with one field means an empty line decodes to one empty field, and a tab at the end
  // adds an empty last field. Senders rely on this to pass an empty text.
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\t') {
      fields.emplace_back();
      continue;
    }
    if (c != '\\') {
      fields.back().push_back(c);
      continue;
    }
    // Steps onto the character after the backslash; a line ending in a lone backslash is refused
    // here, before line[i] is read.
    if (++i == line.size()) return std::nullopt;
    switch (line[i]) {
      case '\\': fields.back().push_back('\\'); break;
      case 't': fields.back().push_back('\t'); break;
      case 'n': fields.back().push_back('\n'); break;
      case 'r': fields.back().push_back('\r'); break;
      case 'x': {
        // i stands on the 'x', so both digits must lie at i + 1 and i + 2 within the line. In \x1b
        // alone the size is 4 and i is 1, so 3 < 4 passes; the digits give 1 * 16 + 11 = 27.
        if (i + 2 >= line.size()) return std::nullopt;
        int high = hex_value(line[i + 1]);
        int low = hex_value(line[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        fields.back().push_back(static_cast<char>(high * 16 + low));
        i += 2;
        break;
      }
      default: return std::nullopt;
    }
  }
  return fields;
}

// The order here is the order of the indexes in row_from_fields. Programs are joined with raw
// tabs, which encode_line later escapes, so the whole list stays one field on the wire.
std::vector<std::string> row_fields(const NodeRow& row) {
  std::string programs;
  for (const std::string& program : row.programs) {
    if (!programs.empty()) programs.push_back('\t');
    programs += program;
  }
  return {"node",
          std::to_string(row.node),
          row.state,
          row.caller,
          std::to_string(row.since),
          std::to_string(row.idle_seconds),
          row.ansi ? "1" : "0",
          row.charset,
          std::to_string(row.width),
          row.terminal_type,
          row.status,
          programs,
          row.via,
          row.address,
          row.locked ? "1" : "0"};
}

std::optional<NodeRow> row_from_fields(const std::vector<std::string>& fields) {
  // The count is exact, so a row with a field more or less is refused as a whole; adding a field
  // means changing this number and both ends of the socket.
  if (fields.size() != 15 || fields[0] != "node") return std::nullopt;
  NodeRow row;
  auto node = parse_integer(fields[1]);
  auto since = parse_integer(fields[4]);
  auto idle = parse_integer(fields[5]);
  auto width = parse_integer(fields[8]);
  if (!node || !since || !idle || !width) return std::nullopt;
  row.node = static_cast<int>(*node);
  row.state = fields[2];
  row.caller = fields[3];
  row.since = *since;
  row.idle_seconds = *idle;
  row.ansi = fields[6] == "1";
  row.charset = fields[7];
  row.width = static_cast<int>(*width);
  row.terminal_type = fields[9];
  row.status = fields[10];
  row.via = fields[12];
  row.address = fields[13];
  row.locked = fields[14] == "1";
  // The program names travel as one field, separated by tabs (which no
  // name holds: the host cuts names at a blank).
  const std::string& programs = fields[11];
  // For "A", tab, "BB" the first pass takes 0 to 1 and moves start to 2, the second finds no tab,
  // takes up to 4 and sets start to 5, which ends the loop. An empty field makes no pass and
  // leaves the list empty.
  for (size_t start = 0; start < programs.size();) {
    size_t end = programs.find('\t', start);
    if (end == std::string::npos) end = programs.size();
    row.programs.push_back(programs.substr(start, end - start));
    start = end + 1;
  }
  return row;
}

// The inverse of parse_request. An empty text is still sent as a field, since the parser counts
// fields exactly: a kick of node 3 without a reason is "kick", "3", "".
std::vector<std::string> request_fields(const Request& request) {
  auto node_or_all = [](int node) { return node == 0 ? std::string("all") : std::to_string(node); };
  switch (request.kind) {
    case Request::Kind::kNodes: return {"nodes"};
    case Request::Kind::kPage: return {"page", node_or_all(request.node), request.text};
    case Request::Kind::kKick: return {"kick", std::to_string(request.node), request.text};
    case Request::Kind::kShutdown: return {"shutdown", std::to_string(request.minutes), request.text};
    case Request::Kind::kLock: return {"lock", node_or_all(request.node), request.text};
    case Request::Kind::kUnlock: return {"unlock", node_or_all(request.node)};
    case Request::Kind::kTime:
      // to_string writes no plus sign, but parse_minutes_change demands a sign, so 15 has to go
      // out as "+15"; -15 already carries its own.
      return {"time", std::to_string(request.node), (request.minutes > 0 ? "+" : "") + std::to_string(request.minutes)};
    case Request::Kind::kChat: return {"chat", std::to_string(request.node)};
  }
  return {};
}

std::optional<int> parse_minutes_change(std::string_view text) {
  if (text.size() < 2 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  // Without this loop parse_integer would accept a second sign, and "+-5" would pass as a number.
  for (char c : text.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  auto minutes = parse_integer(text.substr(1));
  if (!minutes || *minutes < 1 || *minutes > kMostMinutes) return std::nullopt;
  return static_cast<int>(text[0] == '-' ? -*minutes : *minutes);
}

// At most two digits are let through, so the parse below cannot fail and its result can be used
// unchecked. "07" gives 7, while "0", "65" and "100" give 0.
int parse_node_number(std::string_view text) {
  if (text.empty() || text.size() > 2) return 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
  }
  int number = static_cast<int>(*parse_integer(text));
  return number >= 1 && number <= kHighestNode ? number : 0;
}

// Each branch checks the field count first, because the later steps index fields[1] and fields[2]
// without looking. Wherever nothing is returned, `error` has been set; on success it is left as it
// was.
std::optional<Request> parse_request(const std::vector<std::string>& fields, std::string& error) {
  Request request;
  const std::string verb = fields.empty() ? "" : fields[0];
  auto expect = [&](size_t count, const char* usage) {
    if (fields.size() == count) return true;
    error = std::string("usage: ") + usage;
    return false;
  };
  // The node of fields[1]: a number, or with `all_too` also "all" (0).
  auto node_field = [&](bool all_too) {
    if (all_too && fields[1] == "all") {
      request.node = 0;
      return true;
    }
    // A typed "0" ends up as an error and never as "all": node 0 reaches a finished request only
    // through the literal word, and only for verbs that pass `all_too`.
    request.node = parse_node_number(fields[1]);
    if (request.node != 0) return true;
    error = "\"" + fields[1] + "\" is no node number (1 to 64)" + (all_too ? " and not \"all\"" : "");
    return false;
  };
  if (verb == "nodes") {
    if (!expect(1, "nodes")) return std::nullopt;
    // A fresh Request already has the kind kNodes, so nothing needs setting.
    return request;
  }
  if (verb == "page") {
    if (!expect(3, "page NODE|all TEXT")) return std::nullopt;
    request.kind = Request::Kind::kPage;
    if (!node_field(true)) return std::nullopt;
    request.text = fields[2];
    // Only a page insists on a text; kick, shutdown and lock accept an empty one.
    if (request.text.empty()) {
      error = "the page has no text";
      return std::nullopt;
    }
    return request;
  }
  if (verb == "kick") {
    if (!expect(3, "kick NODE REASON")) return std::nullopt;
    request.kind = Request::Kind::kKick;
    if (!node_field(false)) return std::nullopt;
    request.text = fields[2];
    return request;
  }
  if (verb == "shutdown") {
    if (!expect(3, "shutdown MINUTES MESSAGE")) return std::nullopt;
    request.kind = Request::Kind::kShutdown;
    auto minutes = parse_integer(fields[1]);
    // 0 is valid here, unlike in a time change, and a minus sign that parse_integer lets through
    // is refused by the lower bound.
    if (!minutes || *minutes < 0 || *minutes > kMostMinutes) {
      error = "\"" + fields[1] + "\" is no number of minutes (0 to " + std::to_string(kMostMinutes) + ")";
      return std::nullopt;
    }
    request.minutes = static_cast<int>(*minutes);
    request.text = fields[2];
    return request;
  }
  if (verb == "lock") {
    if (!expect(3, "lock NODE|all TEXT")) return std::nullopt;
    request.kind = Request::Kind::kLock;
    if (!node_field(true)) return std::nullopt;
    request.text = fields[2];
    return request;
  }
  if (verb == "unlock") {
    if (!expect(2, "unlock NODE|all")) return std::nullopt;
    request.kind = Request::Kind::kUnlock;
    if (!node_field(true)) return std::nullopt;
    return request;
  }
  if (verb == "time") {
    if (!expect(3, "time NODE +M|-M")) return std::nullopt;
    request.kind = Request::Kind::kTime;
    if (!node_field(false)) return std::nullopt;
    auto minutes = parse_minutes_change(fields[2]);
    if (!minutes) {
      error = "\"" + fields[2] + "\" is no change of minutes (+M or -M, M from 1 to " +
              std::to_string(kMostMinutes) + ")";
      return std::nullopt;
    }
    request.minutes = *minutes;
    return request;
  }
  if (verb == "chat") {
    if (!expect(2, "chat NODE")) return std::nullopt;
    request.kind = Request::Kind::kChat;
    if (!node_field(false)) return std::nullopt;
    return request;
  }
  error = "unknown request \"" + verb + "\" (nodes, page, kick, shutdown, lock, unlock, time or chat)";
  return std::nullopt;
}

}  // namespace host::control
