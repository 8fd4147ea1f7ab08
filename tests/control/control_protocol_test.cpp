// The control socket's lines, requests, and how the node list is printed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "host/control/control_client.h"
#include "host/control/control_protocol.h"
#include "host/control/control_server.h"
#include "host/control/node_listing.h"
#include "host/control/node_rows.h"
#include "host/terminal/terminal_type.h"

namespace host::control {
namespace {

// Checks the control channel's texts byte by byte, from the escaped, tab-separated line up to the
// table and JSON a sysop reads. Rows built by free_node and caller_row are encoded and decoded,
// cut to their limits, or printed, and the results are compared with literal strings. Requests are
// parsed on their own first; then they go as raw lines through ControlServer::answer, with
// FakeActions behind it noting what arrived. No socket is opened here, so a failure points at the
// format or the dispatch. A change to a separator, an error text or a field's place has to be made
// in these literals too.
NodeRow free_node(int node) {
  NodeRow row;
  row.node = node;
  return row;
}

// A caller's row; the test sets what else it needs.
NodeRow caller_row(int node, const std::string& state, const std::string& caller, int64_t since,
                   const std::string& charset, int width) {
  NodeRow row = free_node(node);
  row.state = state;
  row.caller = caller;
  row.since = since;
  row.charset = charset;
  row.width = width;
  return row;
}

TEST(ControlLine, AnyTextSurvivesAsOneFieldAndBrokenEscapesAreRefused) {
  // The fields cover the separator (tab), the line end, the escape sign itself, control bytes, an
  // empty text and UTF-8. The string with ESC is given its length, 6 bytes: ESC, [, 2, J, 0x7f and
  // 0x01.
  const std::vector<std::string> fields = {"page", "a\tb\nc\rd\\e", std::string("\x1b[2J\x7f\x01", 6), "", "Grüße"};
  const std::string line = encode_line(fields);
  // Tab, newline, carriage return and backslash have short escapes, other control bytes become \x
  // and two hex digits, and UTF-8 bytes pass unchanged. The empty field is seen only as two tabs
  // in a row, so a decoder that merged separators would lose it.
  EXPECT_EQ(line, "page\ta\\tb\\nc\\rd\\\\e\t\\x1b[2J\\x7f\\x01\t\tGrüße\n");
  // decode_line gets the line without its newline, which ends the line and belongs to no field.
  EXPECT_EQ(decode_line(std::string_view(line).substr(0, line.size() - 1)), fields);
  // In order: a backslash with nothing after it, an unknown escape letter, one hex digit where two
  // are needed, a bad second digit and a bad first digit.
  for (const char* broken : {"a\\", "a\\q", "\\x4", "\\x4g", "\\xg4"}) {
    EXPECT_FALSE(decode_line(broken)) << broken;
  }
}

TEST(ControlLine, ANodeRowTravelsWhole) {
  NodeRow row = caller_row(12, "door", "Ann", 1766549523, "utf8", 132);
  row.idle_seconds = 75;
  row.ansi = true;
  row.terminal_type = "xterm";
  row.programs = {"talvo", "child"};
  // The tab would split the status into two fields and shift those after it if row_fields and
  // encode_line did not escape it between them.
  row.status = "In a\thand";
  row.via = "ssh";
  row.address = "2001:db8::7";
  row.locked = true;
  const std::string line = encode_line(row_fields(row));
  auto back = row_from_fields(*decode_line(std::string_view(line).substr(0, line.size() - 1)));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->caller, "Ann");
  // The list of two programs has to come back as the same two entries, in order.
  EXPECT_EQ(back->programs, row.programs);
  EXPECT_EQ(back->status, row.status);
  EXPECT_EQ(back->since, row.since);
  EXPECT_EQ(back->width, 132);
  EXPECT_EQ(back->via, "ssh");
  EXPECT_EQ(back->address, "2001:db8::7");
  EXPECT_TRUE(back->locked);
  EXPECT_TRUE(back->ansi);
  // A line that starts like a row but is too short, and has no number for its node, gives no row
  // instead of a half-filled one.
  EXPECT_FALSE(row_from_fields({"node", "x"}));
}

// What a caller sends as its terminal type, and so what the listing can
// show of it, is kept as a name: printable ASCII up to the first other
// byte, at most 40 bytes.
TEST(ControlRow, ATerminalTypeIsKeptAsAName) {
  struct Case {
    std::string sent;
    std::string kept;
  };
  // "vt100-" is 6 bytes, and 34 more make exactly 40, the longest name kept whole. The next cases
  // add one byte and then 250000 'a's, and both come back as this same name.
  const std::string forty = "vt100-" + std::string(34, 'a');
  // The space counts as an end too: "ansi bbs" keeps "ansi", and " xterm" keeps nothing because
  // its first byte already stops it. "!~" holds the first and last byte that may stand in a name.
  // The string with a NUL is given its length, 5 + 1 + 5 = 11, since a plain literal would end at
  // the NUL and not test it.
  for (const Case& each : std::vector<Case>{
           {"xterm-256color", "xterm-256color"},
           {forty, forty},
           {forty + "b", forty},
           {"vt100-" + std::string(250000, 'a'), forty},
           {"vt100\r\n\x1b[2J", "vt100"},
           {"ansi bbs", "ansi"},
           {"xterm\xc3\xa9", "xterm"},
           {std::string("vt100\0xterm", 11), "vt100"},
           {" xterm", ""},
           {"\x7f", ""},
           {"!~", "!~"},
       }) {
    // The failure message shows only the first 60 bytes, as one case is over 250000 bytes long.
    EXPECT_EQ(terminal_type_as_kept(each.sent), each.kept) << each.sent.substr(0, 60);
  }
}

// Doors and callers choose most of a row's texts: however long they are,
// the rows of 64 nodes make an answer far below what the client takes,
// and no text is cut inside a character.
TEST(ControlRow, EveryTextIsBoundedSoSixtyFourFullRowsFitTheAnswer) {
  const std::string huge_control(250000, '\x01');  // each byte is 4 on the socket
  std::string huge_wide;
  while (huge_wide.size() < 250000) huge_wide += "\xf0\x9f\x82\xa1";  // a 4-byte character
  // INT64_MIN is the longest number an int64_t prints, 20 characters with its sign, so since and
  // idle_seconds take their greatest room on the line.
  NodeRow full = caller_row(64, "door", huge_wide, INT64_MIN, "cp437", 65535);
  full.idle_seconds = INT64_MIN;
  full.terminal_type = std::string(250000, '\\');  // each byte is 2 on the socket
  full.via = huge_control;
  full.address = huge_control;
  full.status = huge_wide;
  full.programs.assign(1000, huge_control);
  const NodeRow bounded = bounded_row(full);
  // The caller is cut by characters, not bytes: 31 characters of 4 bytes each give 124 bytes. The
  // status below is counted the same way, while the terminal type stops at 40 bytes.
  EXPECT_EQ(bounded.caller.size(), 4u * 31);
  EXPECT_EQ(bounded.terminal_type.size(), 40u);
  EXPECT_EQ(bounded.via.size(), kLongestVia);
  EXPECT_EQ(bounded.address.size(), kLongestAddress);
  EXPECT_EQ(bounded.status.size(), 4 * kLongestStatus);
  // ASSERT ends the test if the count is wrong, so back() is not called on an empty list.
  ASSERT_EQ(bounded.programs.size(), kMostProgramsShown);
  EXPECT_EQ(bounded.programs.back().size(), 43u);

  // Builds the answer to "nodes" as the server would send it: 64 copies of the fullest row, then
  // the closing ok line. Sizes are measured after encoding, because escaping can make a text four
  // times as long as the row's own limit.
  std::string answer;
  for (int node = 0; node < 64; ++node) answer += encode_line(row_fields(bounded));
  answer += encode_line({"ok", ""});
  EXPECT_LT(answer.size(), kLongestAnswer / 4);

  NodeRow short_row = caller_row(1, "door", "Ann", 0, "utf8", 80);
  short_row.status = "Grüße";
  short_row.programs = {"talvo"};
  // Comparing the encoded fields covers the whole row at once. "Grüße" has letters of two bytes,
  // which must not be changed when nothing is cut.
  EXPECT_EQ(row_fields(bounded_row(short_row)), row_fields(short_row)) << "what fits is left whole";
}

TEST(ControlRequest, EachRequestParsesAndEveryBadOneSaysWhy) {
  struct Case {
    std::vector<std::string> fields;
    std::string error;  // "" : accepted
  };
  // The limits are tried from both sides: nodes 1 to 64, a shutdown in 0 to 1440 minutes, a time
  // change of 1 to 1440 with its sign required. A reason or lock text may be empty, but its field
  // must be there: "lock", "all", "" is accepted and "lock", "all" gets the usage text. A page is
  // stricter and needs a text. The number with twenty digits would overflow 64 bits and must be
  // refused, not wrapped into range.
  for (const Case& each : std::vector<Case>{
           {{"nodes"}, ""},
           {{"page", "all", "hi"}, ""},
           {{"page", "64", "hi"}, ""},
           {{"kick", "2", ""}, ""},
           {{"shutdown", "0", ""}, ""},
           {{"shutdown", "1440", "bye"}, ""},
           {{"lock", "all", ""}, ""},
           {{"lock", "3", "Back at noon"}, ""},
           {{"unlock", "all"}, ""},
           {{"unlock", "64"}, ""},
           {{"time", "2", "+10"}, ""},
           {{"time", "2", "-1440"}, ""},
           {{"chat", "7"}, ""},
           {{}, "unknown request \"\" (nodes, page, kick, shutdown, lock, unlock, time or chat)"},
           {{"reboot"}, "unknown request \"reboot\" (nodes, page, kick, shutdown, lock, unlock, time or chat)"},
           {{"nodes", "x"}, "usage: nodes"},
           {{"page", "1"}, "usage: page NODE|all TEXT"},
           {{"page", "1", ""}, "the page has no text"},
           {{"page", "0", "hi"}, "\"0\" is no node number (1 to 64) and not \"all\""},
           {{"page", "65", "hi"}, "\"65\" is no node number (1 to 64) and not \"all\""},
           {{"kick", "+1", "x"}, "\"+1\" is no node number (1 to 64)"},
           {{"kick", "all", "x"}, "\"all\" is no node number (1 to 64)"},
           {{"shutdown", "-1", ""}, "\"-1\" is no number of minutes (0 to 1440)"},
           {{"shutdown", "99999999999999999999", ""}, "\"99999999999999999999\" is no number of minutes (0 to 1440)"},
           {{"lock", "all"}, "usage: lock NODE|all TEXT"},
           {{"lock", "0", ""}, "\"0\" is no node number (1 to 64) and not \"all\""},
           {{"unlock", "x"}, "\"x\" is no node number (1 to 64) and not \"all\""},
           {{"time", "all", "+1"}, "\"all\" is no node number (1 to 64)"},
           {{"time", "1", "10"}, "\"10\" is no change of minutes (+M or -M, M from 1 to 1440)"},
           {{"time", "1", "+0"}, "\"+0\" is no change of minutes (+M or -M, M from 1 to 1440)"},
           {{"time", "1", "-1441"}, "\"-1441\" is no change of minutes (+M or -M, M from 1 to 1440)"},
           {{"time", "1", "+1x"}, "\"+1x\" is no change of minutes (+M or -M, M from 1 to 1440)"},
           {{"time", "1", "+-1"}, "\"+-1\" is no change of minutes (+M or -M, M from 1 to 1440)"},
           {{"chat", "1", "x"}, "usage: chat NODE"},
           {{"chat", "all"}, "\"all\" is no node number (1 to 64)"},
       }) {
    // Made anew for each case, so an accepted request is also shown to leave the error empty.
    std::string error;
    auto request = parse_request(each.fields, error);
    // The request with no fields has no first field to name, hence the check before fields[0].
    EXPECT_EQ(error, each.error) << (each.fields.empty() ? "" : each.fields[0]);
    EXPECT_EQ(request.has_value(), each.error.empty());
    if (request) {
      // Turning the request back into fields must give the words it came from: "all" and not 0,
      // "+10" with its sign.
      EXPECT_EQ(request_fields(*request), each.fields);
    }
  }
}

// Answers as a front end would, remembering what it was asked.
class FakeActions : public ControlActions {
 public:
  std::vector<NodeRow> list_nodes() override { return {free_node(1), free_node(2)}; }
  Reply page(int node, const std::string& text) override {
    asked = "page " + std::to_string(node) + " " + text;
    // Node 2 is the one that refuses, which lets a test see a front end's refusal become an
    // "error" line.
    return {node != 2, node == 2 ? "node 2 is free" : "paged"};
  }
  Reply kick(int node, const std::string& reason) override {
    asked = "kick " + std::to_string(node) + " " + reason;
    return {true, ""};
  }
  Reply shutdown(int minutes, const std::string& message) override {
    asked = "shutdown " + std::to_string(minutes) + " " + message;
    return {true, "soon"};
  }
  Reply lock(int node, const std::string& text) override {
    asked = "lock " + std::to_string(node) + " " + text;
    return {true, "locked"};
  }
  Reply unlock(int node) override {
    asked = "unlock " + std::to_string(node);
    return {true, "unlocked"};
  }
  Reply change_time(int node, int minutes) override {
    asked = "time " + std::to_string(node) + " " + std::to_string(minutes);
    return {true, "changed"};
  }
  ChatStart chat(int node, ChatSysop&) override {
    asked = "chat " + std::to_string(node);
    return {};
  }
  void control_log(std::string_view) override {}
  // Holds the last request that reached an action. Listing nodes and logging leave it as it was,
  // so a test can clear it and later see that nothing came through.
  std::string asked;
};

TEST(ControlServerAnswer, RequestsReachTheFrontEndAndBadOnesDoNot) {
  FakeActions actions;
  ControlServer server(uv_default_loop(), actions);
  // What follows the node number in a row with nothing else set: the state "free", empty texts,
  // and 0 for numbers and flags. With "node" and the number it makes fifteen fields, and the empty
  // ones keep their places.
  const std::string free_row = "\tfree\t\t0\t0\t0\t\t0\t\t\t\t\t\t0\n";
  EXPECT_EQ(server.answer("nodes"), "node\t1" + free_row + "node\t2" + free_row + "ok\t\n");
  // The escape is decoded before the action is called, so the front end gets the byte 0x07 itself.
  // "all" reaches it as node 0, a number that a request cannot name directly.
  EXPECT_EQ(server.answer("page\tall\tline\\x07"), "ok\tpaged\n");
  EXPECT_EQ(actions.asked, "page 0 line\x07");
  EXPECT_EQ(server.answer("page\t2\tx"), "error\tnode 2 is free\n");
  // The tab at the end makes an empty reason field. Without it the field is missing and the
  // request gets the usage text, as "kick" alone does below.
  EXPECT_EQ(server.answer("kick\t3\t"), "ok\t\n");
  EXPECT_EQ(actions.asked, "kick 3 ");
  EXPECT_EQ(server.answer("shutdown\t5\tBack soon"), "ok\tsoon\n");
  EXPECT_EQ(actions.asked, "shutdown 5 Back soon");
  EXPECT_EQ(server.answer("lock\tall\t"), "ok\tlocked\n");
  EXPECT_EQ(actions.asked, "lock 0 ");
  EXPECT_EQ(server.answer("unlock\t4"), "ok\tunlocked\n");
  EXPECT_EQ(actions.asked, "unlock 4");
  EXPECT_EQ(server.answer("time\t2\t-3"), "ok\tchanged\n");
  EXPECT_EQ(actions.asked, "time 2 -3");
  // Emptied here so that the last check proves none of the three refused requests reached an
  // action.
  actions.asked.clear();
  // A chat streams on a connection of its own, never as a one-off answer.
  EXPECT_EQ(server.answer("chat\t1"), "error\ta chat needs a connection of its own\n");
  // The line also lacks its reason, but decoding comes first, so the broken escape is what is
  // reported.
  EXPECT_EQ(server.answer("kick\t1\\"), "error\ta broken escape in the request\n");
  EXPECT_EQ(server.answer("kick"), "error\tusage: kick NODE REASON\n");
  EXPECT_EQ(actions.asked, "");
}

class NodeListing : public ::testing::Test {
 protected:
  // The expected clock times are in UTC. tzset makes the C library take up the changed TZ before a
  // time is formatted.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // 2026-12-24 04:12:03 UTC
  static constexpr int64_t kCall = 1798085523;
  static std::vector<NodeRow> make_rows() {
    // The four rows differ in what the listings treat apart: a full call, a call that is ending
    // with no caller name and began a day earlier, a free node, and a caller whose name has a
    // two-byte letter and quotes.
    std::vector<NodeRow> rows = {caller_row(1, "door", "Ann Example", kCall, "cp437", 80),
                                 caller_row(2, "ending", "", kCall - 86400, "utf8", 132), free_node(3),
                                 caller_row(4, "door", "Bö \"B\"", kCall, "utf8", 40)};
    rows[0].idle_seconds = 75;
    rows[0].ansi = true;
    rows[0].terminal_type = "xterm";
    rows[0].programs = {"talvo"};
    rows[0].status = "Playing\x1b[2J";
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds, printed as 1:02:05; the 75 seconds of the
    // first row stay below an hour and print as 1:15.
    rows[1].idle_seconds = 3725;
    rows[3].programs = {"test-parent-door", "test-child-door"};
    rows[0].via = "ssh";
    rows[1].via = "web";
    rows[3].via = "telnet";
    rows[0].address = "203.0.113.7";
    rows[1].address = "2001:db8::1";
    rows[3].address = "198.51.100.23\x1b";
    rows[2].locked = true;
    rows[3].locked = true;
    return rows;
  }
  std::vector<NodeRow> rows = make_rows();
};

TEST_F(NodeListing, TheTableAlignsColumnsAndShowsNoControlCharacters) {
  // The second argument is the present time. Calls begun 100 seconds before it show only the clock
  // time, the one begun 86500 seconds before it also shows its date. Columns are as wide as their
  // longest text plus two spaces, counted in characters: "(call ending)" has 13, so Bö "B" with
  // its 6 characters gets 9 spaces although it has 7 bytes. ESC prints as '?', and rows have no
  // padding after their last text.
  EXPECT_EQ(nodes_table(rows, kCall + 100),
            "NODE      CALLER         VIA     ADDRESS         SINCE         IDLE     TERMINAL             "
            "PROGRAM                             STATUS\n"
            "1         Ann Example    ssh     203.0.113.7     04:12         1:15     ANSI CP437 80 xterm  "
            "talvo                               Playing?[2J\n"
            "2         (call ending)  web     2001:db8::1     Dec 23 04:12  1:02:05  plain UTF-8 132\n"
            "3 locked  (free)\n"
            "4 locked  Bö \"B\"         telnet  198.51.100.23?  04:12         0:00     plain UTF-8 40       "
            "test-parent-door > test-child-door\n");
}

TEST_F(NodeListing, TheJsonHasEveryFieldWithTextsEscaped) {
  EXPECT_EQ(nodes_json({rows[0], rows[2], rows[3]}),
            "{\"nodes\":[{\"node\":1,\"state\":\"door\",\"locked\":false,\"caller\":\"Ann Example\",\"via\":\"ssh\","
            "\"address\":\"203.0.113.7\",\"since\":\"2026-12-24T04:12:03Z\","
            "\"idle_seconds\":75,\"terminal\":{\"ansi\":true,\"charset\":\"cp437\",\"width\":80,\"type\":\"xterm\"},"
            "\"programs\":[\"talvo\"],\"status\":\"Playing\\u001b[2J\"},"
            "{\"node\":3,\"state\":\"free\",\"locked\":true},"
            "{\"node\":4,\"state\":\"door\",\"locked\":true,\"caller\":\"Bö \\\"B\\\"\",\"via\":\"telnet\","
            "\"address\":\"198.51.100.23\\u001b\",\"since\":\"2026-12-24T04:12:03Z\","
            "\"idle_seconds\":0,\"terminal\":{\"ansi\":false,\"charset\":\"utf8\",\"width\":40,\"type\":\"\"},"
            "\"programs\":[\"test-parent-door\",\"test-child-door\"],\"status\":\"\"}]}\n");
}

}  // namespace
}  // namespace host::control
