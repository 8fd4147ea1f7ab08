// The control socket's lines, requests, and how the node list is printed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "host/control/control_protocol.h"
#include "host/control/control_server.h"
#include "host/control/node_listing.h"

namespace host::control {
namespace {

// Calls the control code directly, with no host process and no connection. Rows built by the two
// helpers go through the line format and back, and into the table and the JSON; request lines go
// into ControlServer::answer(), where FakeActions stands in for the front end and records which
// call a request led to. A row that has only its number set is a free node, so the helpers and
// tests fill in just what differs from that.
NodeRow free_node(int node) {
  NodeRow row;
  row.node = node;
  return row;
}

// A caller's row; the test sets what else it needs.
NodeRow caller_row(int node, const std::string& state, const std::string& caller, int64_t since,
                   const std::string& charset, int width) {
  // Built on a free row: idle time, terminal type, programs, status and `via` keep their empty
  // defaults unless a test sets them.
  NodeRow row = free_node(node);
  row.state = state;
  row.caller = caller;
  row.since = since;
  row.charset = charset;
  row.width = width;
  return row;
}

TEST(ControlLine, AnyTextSurvivesAsOneFieldAndBrokenEscapesAreRefused) {
  // One field for each hard case: plain text, the characters with short escapes, other control
  // bytes (written as \x and two hex digits), an empty field and UTF-8, which passes unchanged.
  // The empty one shows as two tabs in a row and must come back as a field.
  const std::vector<std::string> fields = {"page", "a\tb\nc\rd\\e", std::string("\x1b[2J\x7f\x01", 6), "", "Grüße"};
  const std::string line = encode_line(fields);
  EXPECT_EQ(line, "page\ta\\tb\\nc\\rd\\\\e\t\\x1b[2J\\x7f\\x01\t\tGrüße\n");
  // decode_line() takes the line without its line end, so the last byte is cut off first.
  EXPECT_EQ(decode_line(std::string_view(line).substr(0, line.size() - 1)), fields);
  // In turn: a backslash at the end, an unknown letter, one hex digit where two are needed, and a
  // wrong character as the second and as the first digit.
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
  // The tab would split the status into two fields and shift what follows, were it not escaped on
  // the way.
  row.status = "In a\thand";
  row.via = "ssh";
  const std::string line = encode_line(row_fields(row));
  auto back = row_from_fields(*decode_line(std::string_view(line).substr(0, line.size() - 1)));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->caller, "Ann");
  EXPECT_EQ(back->programs, row.programs);
  EXPECT_EQ(back->status, row.status);
  EXPECT_EQ(back->since, row.since);
  EXPECT_EQ(back->width, 132);
  EXPECT_EQ(back->via, "ssh");
  EXPECT_TRUE(back->ansi);
  // Refused rather than half filled: the number is no number and the remaining fields are missing.
  EXPECT_FALSE(row_from_fields({"node", "x"}));
}

TEST(ControlRequest, EachRequestParsesAndEveryBadOneSaysWhy) {
  struct Case {
    std::vector<std::string> fields;
    std::string error;  // "" : accepted
  };
  // The accepted cases sit on the limits (node 64, 0 and 1440 minutes) and the refused ones just
  // past them (0, 65, -1). "+1" is refused although many number parsers take a sign, and the
  // twenty nines are more than 64 bits can hold. A kick or shutdown may have an empty text, a page
  // may not.
  for (const Case& each : std::vector<Case>{
           {{"nodes"}, ""},
           {{"page", "all", "hi"}, ""},
           {{"page", "64", "hi"}, ""},
           {{"kick", "2", ""}, ""},
           {{"shutdown", "0", ""}, ""},
           {{"shutdown", "1440", "bye"}, ""},
           {{}, "unknown request \"\" (nodes, page, kick or shutdown)"},
           {{"reboot"}, "unknown request \"reboot\" (nodes, page, kick or shutdown)"},
           {{"nodes", "x"}, "usage: nodes"},
           {{"page", "1"}, "usage: page NODE|all TEXT"},
           {{"page", "1", ""}, "the page has no text"},
           {{"page", "0", "hi"}, "\"0\" is no node number (1 to 64) and not \"all\""},
           {{"page", "65", "hi"}, "\"65\" is no node number (1 to 64) and not \"all\""},
           {{"kick", "+1", "x"}, "\"+1\" is no node number (1 to 64)"},
           {{"kick", "all", "x"}, "\"all\" is no node number (1 to 64)"},
           {{"shutdown", "-1", ""}, "\"-1\" is no number of minutes (0 to 1440)"},
           {{"shutdown", "99999999999999999999", ""}, "\"99999999999999999999\" is no number of minutes (0 to 1440)"},
       }) {
    // Fresh for each case, so an accepted request must leave it empty.
    std::string error;
    auto request = parse_request(each.fields, error);
    EXPECT_EQ(error, each.error) << (each.fields.empty() ? "" : each.fields[0]);
    EXPECT_EQ(request.has_value(), each.error.empty());
    if (request) {
      // The way back must give the same fields, so "all" has to be written as "all" again and not
      // as the number that carries it inside.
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
    // Node 2 plays the free node, so that one call can fail after its request was parsed well.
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
  void control_log(std::string_view) override {}
  // Holds the last page, kick or shutdown only; list_nodes() leaves it as it was.
  std::string asked;
};

TEST(ControlServerAnswer, RequestsReachTheFrontEndAndBadOnesDoNot) {
  FakeActions actions;
  // The loop is not run and no socket is opened here: answer() takes one request line and returns
  // the reply at once.
  ControlServer server(uv_default_loop(), actions);
  // A free node still sends its whole row, with zeros and empty fields, so that each field keeps
  // its position.
  const std::string free_row = "\tfree\t\t0\t0\t0\t\t0\t\t\t\t\n";
  EXPECT_EQ(server.answer("nodes"), "node\t1" + free_row + "node\t2" + free_row + "ok\t\n");
  // The request holds the escape as four characters; the action gets the single byte 7. "all"
  // reaches it as node 0.
  EXPECT_EQ(server.answer("page\tall\tline\\x07"), "ok\tpaged\n");
  EXPECT_EQ(actions.asked, "page 0 line\x07");
  EXPECT_EQ(server.answer("page\t2\tx"), "error\tnode 2 is free\n");
  // The tab at the end makes an empty reason, which is allowed; "kick" with too few fields, below,
  // gets the usage line.
  EXPECT_EQ(server.answer("kick\t3\t"), "ok\t\n");
  EXPECT_EQ(actions.asked, "kick 3 ");
  EXPECT_EQ(server.answer("shutdown\t5\tBack soon"), "ok\tsoon\n");
  EXPECT_EQ(actions.asked, "shutdown 5 Back soon");
  // Emptied so that the last check proves that neither bad request reached an action.
  actions.asked.clear();
  EXPECT_EQ(server.answer("kick\t1\\"), "error\ta broken escape in the request\n");
  EXPECT_EQ(server.answer("kick"), "error\tusage: kick NODE REASON\n");
  EXPECT_EQ(actions.asked, "");
}

class NodeListing : public ::testing::Test {
 protected:
  // The table prints local time, so the zone is fixed before a test formats anything; tzset()
  // makes the C library take it up.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // 2026-12-24 04:12:03 UTC
  static constexpr int64_t kCall = 1798085523;
  // Each row covers a case: a full one, a call that is ending and has no name, a free node, and a
  // name with quotes and a two-byte letter, with two programs and no terminal type.
  static std::vector<NodeRow> make_rows() {
    std::vector<NodeRow> rows = {caller_row(1, "door", "Ann Example", kCall, "cp437", 80),
                                 caller_row(2, "ending", "", kCall - 86400, "utf8", 132), free_node(3),
                                 caller_row(4, "door", "Bö \"B\"", kCall, "utf8", 40)};
    rows[0].idle_seconds = 75;
    rows[0].ansi = true;
    rows[0].terminal_type = "xterm";
    rows[0].programs = {"talvo"};
    rows[0].status = "Playing\x1b[2J";
    // 3600 + 2 * 60 + 5 seconds, shown as 1:02:05; the 75 of the first row show as 1:15, without
    // hours.
    rows[1].idle_seconds = 3725;
    rows[3].programs = {"test-parent-door", "test-child-door"};
    rows[0].via = "ssh";
    rows[1].via = "web";
    rows[3].via = "telnet";
    return rows;
  }
  std::vector<NodeRow> rows = make_rows();
};

TEST_F(NodeListing, TheTableAlignsColumnsAndShowsNoControlCharacters) {
  // Now is 100 seconds after kCall, so rows 1 and 4 show a time only, while row 2, a day older,
  // also gets its date. Columns are padded by characters, not bytes: the name in row 4 has 6
  // characters in 7 bytes and gets 9 blanks to fill 15. The escape byte becomes "?", so a status
  // cannot drive the sysop's terminal.
  EXPECT_EQ(nodes_table(rows, kCall + 100),
            "NODE  CALLER         VIA     SINCE         IDLE     TERMINAL             PROGRAM                             "
            "STATUS\n"
            "1     Ann Example    ssh     04:12         1:15     ANSI CP437 80 xterm  talvo                               "
            "Playing?[2J\n"
            "2     (call ending)  web     Dec 23 04:12  1:02:05  plain UTF-8 132\n"
            "3     (free)\n"
            "4     Bö \"B\"         telnet  04:12         0:00     plain UTF-8 40       test-parent-door > test-child-door\n");
}

TEST_F(NodeListing, TheJsonHasEveryFieldWithTextsEscaped) {
  EXPECT_EQ(nodes_json({rows[0], rows[2], rows[3]}),
            "{\"nodes\":[{\"node\":1,\"state\":\"door\",\"caller\":\"Ann Example\",\"via\":\"ssh\",\"since\":\"2026-12-24T04:12:03Z\","
            "\"idle_seconds\":75,\"terminal\":{\"ansi\":true,\"charset\":\"cp437\",\"width\":80,\"type\":\"xterm\"},"
            "\"programs\":[\"talvo\"],\"status\":\"Playing\\u001b[2J\"},"
            "{\"node\":3,\"state\":\"free\"},"
            "{\"node\":4,\"state\":\"door\",\"caller\":\"Bö \\\"B\\\"\",\"via\":\"telnet\",\"since\":\"2026-12-24T04:12:03Z\","
            "\"idle_seconds\":0,\"terminal\":{\"ansi\":false,\"charset\":\"utf8\",\"width\":40,\"type\":\"\"},"
            "\"programs\":[\"test-parent-door\",\"test-child-door\"],\"status\":\"\"}]}\n");
}

}  // namespace
}  // namespace host::control
