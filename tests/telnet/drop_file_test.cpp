// Drop files as BBS programs write them (every format, each field read, the
// short forms, CR LF, LF and CR line ends), and the ones that cannot be
// served, each refused with the file, the line and the reason.
#include "host/dropfile/drop_file.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_data_dir.h"

namespace {

using host::CallerLine;
using host::DropFileInfo;
using host::DropFormat;

using Lines = std::vector<std::string>;

// Replaces single lines of a template. Line numbers count from 1, as in the error messages, so
// with(kDoor32, {{7, ""}}) blanks the alias at index 6. The template is taken by value and stays
// as it was; at() throws for a line the template does not have.
Lines with(Lines lines, const std::map<size_t, std::string>& changes) {
  for (const auto& [line, text] : changes) lines.at(line - 1) = text;
  return lines;
}

// Cuts a template short: first(kDoor32, 8) ends with the security level and loses time, emulation
// and node. A count above the template's length would add empty lines instead.
Lines first(Lines lines, size_t count) {
  lines.resize(count);
  return lines;
}

// Puts the line end after the last line too, so {"2", "5"} with LF becomes "2\n5\n". Cutting lines
// therefore never leaves a half-written line behind.
std::string joined(const Lines& lines, const std::string& end) {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

const Lines kDoor32 = {"2", "5", "38400", "Some BBS 1.0", "12", "Ann Example", "Annie", "100", "59", "1", "3"};

Lines door_sys_long() {
  Lines lines = {"COM1:", "38400", "8", "2", "38400", "Y", "N", "Y", "Y", "Bob Builder", "Town, ST",
                 "555-0100", "555-0101", "SECRET", "110", "1456", "03/14/88", "7560", "126", "GR", "23", "N",
                 "", "", "01/01/99", "17", "Z", "0", "0", "0", "999999"};
  Lines rest = {"10/22/88", "C:\\BBS\\MAIN", "C:\\BBS\\GEN", "Sysop", "Bobby", "00:05", "Y", "N", "Y", "7", "0",
                "03/14/88", "12:00", "12:30", "32767", "0", "0", "0", "Note", "0", "0"};
  lines.insert(lines.end(), rest.begin(), rest.end());
  return lines;  // 52 lines
}

const Lines kDorinfo = {"Gates BBS", "Dick", "Sysop", "COM1", "2400 BAUD,N,8,1", "0", "Jose", "Canseco",
                        "Middletown NY", "1", "10", "60", "-1"};

const Lines kChain = {"27", "EDITOR", "Bob Marx", "", "25", "M", "100", "10/14/91", "80", "25", "255", "0",
                      "0", "1", "0", "3600", "C:\\WWIV\\GFILES\\", "C:\\WWIV\\DATA\\", "911022.LOG",
                      "BBS.LOG", "2400", "1", "B.U.G. Bytes BBS", "Pat Marr", "64000", "0", "1079", "19", "2",
                      "2", "8N1"};

struct Case {
  const char* what;
  std::string file_name;
  Lines lines;
  DropFormat format;
  CallerLine line;
  int handle;
  std::string name;
  int security;
  bool ansi;
  int node;
  // Tells a node read from the file or its name from the default: both can be 1, and only this
  // flag separates them.
  bool node_given;
  // Empty when the file gives no time, which is different from a time of 0.
  std::optional<int64_t> seconds_left;
  std::optional<int> screen_lines;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

class DropFileCases : public testing::TestWithParam<Case> {};

TEST_P(DropFileCases, ReadWithEveryLineEnd) {
  const Case& c = GetParam();
  // Each case runs once per line end, so every format must also read files that use a lone CR,
  // where no LF marks the lines.
  for (const char* end : {"\r\n", "\n", "\r"}) {
    // The comparison goes through std::string because end is a plain pointer; comparing pointers
    // would test addresses, not text.
    std::string end_name = end == std::string("\r\n") ? "CR LF" : end == std::string("\n") ? "LF" : "CR";
    // The name is placed behind a directory, so the format has to be found from the last part of
    // the path, whatever its letter case, or else from the content.
    DropFileInfo info = host::parse_drop_file(joined(c.lines, end), "/bbs/node/" + c.file_name);
    EXPECT_EQ(info.format, c.format) << c.what << ", " << end_name;
    EXPECT_EQ(info.line, c.line) << c.what << ", " << end_name;
    EXPECT_EQ(info.handle, c.handle) << c.what << ", " << end_name;
    EXPECT_EQ(info.name, c.name) << c.what << ", " << end_name;
    EXPECT_EQ(info.security_level, c.security) << c.what << ", " << end_name;
    EXPECT_EQ(info.ansi, c.ansi) << c.what << ", " << end_name;
    EXPECT_EQ(info.node, c.node) << c.what << ", " << end_name;
    EXPECT_EQ(info.node_given, c.node_given) << c.what << ", " << end_name;
    // Two optionals are equal if both are empty or both hold the same value, so a reader that
    // returned 0 for a missing time would fail here.
    EXPECT_EQ(info.seconds_left, c.seconds_left) << c.what << ", " << end_name;
    EXPECT_EQ(info.screen_lines, c.screen_lines) << c.what << ", " << end_name;
  }
}

constexpr auto kSocket = CallerLine::kSocket;
constexpr auto kSerial = CallerLine::kSerial;
constexpr auto kLocal = CallerLine::kLocal;

INSTANTIATE_TEST_SUITE_P(
    Formats, DropFileCases,
    testing::Values(
        // DOOR32.SYS
        Case{"DOOR32.SYS, every field", "door32.sys", kDoor32, DropFormat::kDoor32, kSocket, 5, "Annie", 100, true, 3,
             true, 59 * 60, std::nullopt},
        Case{"DOOR32.SYS, no alias: the real name, plain", "DOOR32.SYS", with(kDoor32, {{7, ""}, {10, "0"}}),
             DropFormat::kDoor32, kSocket, 5, "Ann Example", 100, false, 3, true, 59 * 60, std::nullopt},
        Case{"DOOR32.SYS, local and serial mean this terminal", "Door32.Sys",
             with(kDoor32, {{1, "1"}, {2, "1"}, {11, "1"}}), DropFormat::kDoor32, kSerial, -1, "Annie", 100, true, 1,
             true, 59 * 60, std::nullopt},
        Case{"DOOR32.SYS, blanks, trailing words, odd emulation, no time", "door32.sys",
             with(kDoor32, {{1, " 0 (local)"}, {7, "  Zed\t"}, {8, "30 normal"}, {9, ""}, {10, "RIP"}, {11, " 2 "}}),
             DropFormat::kDoor32, kLocal, -1, "Zed", 30, true, 2, true, std::nullopt, std::nullopt},
        Case{"DOOR32.SYS, control bytes dropped from the name", "door32.sys", with(kDoor32, {{7, "Jo\x1b[2Je\x07"}}),
             DropFormat::kDoor32, kSocket, 5, "Jo[2Je", 100, true, 3, true, 59 * 60, std::nullopt},
        Case{"DOOR32.SYS by its content under another name", "drop.txt", kDoor32, DropFormat::kDoor32, kSocket, 5,
             "Annie", 100, true, 3, true, 59 * 60, std::nullopt},
        // DOOR.SYS
        Case{"DOOR.SYS, long form: the alias of line 36", "DOOR.SYS", door_sys_long(), DropFormat::kDoorSys, kSerial,
             -1, "Bobby", 110, true, 2, true, 126 * 60, 23},
        Case{"DOOR.SYS, 31 lines: the full name", "door.sys", first(door_sys_long(), 31), DropFormat::kDoorSys,
             kSerial, -1, "Bob Builder", 110, true, 2, true, 126 * 60, 23},
        Case{"DOOR.SYS, 20 lines, COM0: local, NG plain", "door.sys",
             first(with(door_sys_long(), {{1, "COM0:"}, {20, "NG"}}), 20), DropFormat::kDoorSys, kLocal, -1,
             "Bob Builder", 110, false, 2, true, 126 * 60, std::nullopt},
        Case{"DOOR.SYS, no minutes: the seconds of line 18", "door.sys",
             with(door_sys_long(), {{19, ""}, {18, "95"}, {4, ""}, {36, ""}}), DropFormat::kDoorSys, kSerial, -1,
             "Bob Builder", 110, true, 1, false, 95, 23},
        Case{"DOOR.SYS by its content", "info.dat", door_sys_long(), DropFormat::kDoorSys, kSerial, -1, "Bobby", 110,
             true, 2, true, 126 * 60, 23},
        // DORINFOn.DEF
        Case{"DORINFO1.DEF: node 1", "DORINFO1.DEF", kDorinfo, DropFormat::kDorinfo, kSerial, -1, "Jose Canseco", 10,
             true, 1, true, 60 * 60, std::nullopt},
        Case{"dorinfo7.def: node 7, COM0 local, graphics 0 plain, no last name", "dorinfo7.def",
             with(kDorinfo, {{4, "COM0"}, {8, ""}, {10, "0"}}), DropFormat::kDorinfo, kLocal, -1, "Jose", 10, false,
             7, true, 60 * 60, std::nullopt},
        Case{"DORINFO.DEF: no node in the name, graphics 2 is ANSI, 12 lines", "DORINFO.DEF",
             first(with(kDorinfo, {{10, "2"}}), 12), DropFormat::kDorinfo, kSerial, -1, "Jose Canseco", 10, true, 1,
             false, 60 * 60, std::nullopt},
        Case{"DORINFO by its content", "x.def", kDorinfo, DropFormat::kDorinfo, kSerial, -1, "Jose Canseco", 10, true,
             1, false, 60 * 60, std::nullopt},
        // CHAIN.TXT
        Case{"CHAIN.TXT, every field", "CHAIN.TXT", kChain, DropFormat::kChainTxt, kSerial, -1, "EDITOR", 255, true, 1,
             false, 3600, 25},
        Case{"chain.txt, no alias, no ANSI, local, 22 lines", "chain.txt",
             first(with(kChain, {{2, ""}, {14, "0"}, {22, "0"}}), 22), DropFormat::kChainTxt, kLocal, -1, "Bob Marx",
             255, false, 1, false, 3600, 25},
        Case{"CHAIN.TXT by its content", "chain.dat", kChain, DropFormat::kChainTxt, kSerial, -1, "EDITOR", 255, true,
             1, false, 3600, 25}));

struct Refusal {
  const char* what;
  std::string file_name;
  std::string text;
  // The message without the path, which the test puts in front.
  std::string error;
};

void PrintTo(const Refusal& r, std::ostream* out) { *out << r.what; }

class DropFileRefusals : public testing::TestWithParam<Refusal> {};

TEST_P(DropFileRefusals, SayWhereAndWhy) {
  const Refusal& r = GetParam();
  try {
    host::parse_drop_file(r.text, "/bbs/" + r.file_name);
    FAIL() << r.what << ": no error";
  } catch (const host::DropFileError& error) {
    // Comparing the whole text pins down the line number and the accepted range as well as the
    // reason.
    EXPECT_EQ(std::string(error.what()), "/bbs/" + r.file_name + ": " + r.error) << r.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, DropFileRefusals,
    testing::Values(
        Refusal{"a security level that would wrap to 255", "door32.sys", joined(with(kDoor32, {{8, "4294967551"}}), "\r\n"),
                "line 8: the security level 4294967551 does not fit (0 to 65535)"},
        Refusal{"a node too large for 64 bits", "door32.sys",
                joined(with(kDoor32, {{11, "100000000000000000000"}}), "\r\n"),
                "line 11: the node number 100000000000000000000 does not fit (1 to 64)"},
        Refusal{"node 0", "door32.sys", joined(with(kDoor32, {{11, "0"}}), "\n"),
                "line 11: the node number 0 does not fit (1 to 64)"},
        Refusal{"a negative time left", "door32.sys", joined(with(kDoor32, {{9, "-5"}}), "\n"),
                "line 9: the time left in minutes -5 does not fit (0 to 65535)"},
        Refusal{"a negative socket handle", "door32.sys", joined(with(kDoor32, {{2, "-1"}}), "\n"),
                "line 2: the socket handle -1 does not fit (0 to 2147483647)"},
        Refusal{"DOOR32.SYS cut short", "door32.sys", joined(first(kDoor32, 8), "\n"),
                "line 9: the file ends after 8 lines, before the node number on line 11"},
        Refusal{"an empty DOOR32.SYS", "door32.sys", "", "line 1: no comm type (0 local, 1 serial, 2 telnet)"},
        Refusal{"an unknown comm type", "door32.sys", joined(with(kDoor32, {{1, "7"}}), "\n"),
                "line 1: the comm type 7 does not fit (0 to 2)"},
        Refusal{"no socket handle", "door32.sys", joined(with(kDoor32, {{2, ""}}), "\n"), "line 2: no socket handle"},
        Refusal{"no name at all", "door32.sys", joined(with(kDoor32, {{6, ""}, {7, "\x1b"}}), "\n"),
                "line 7: no caller name (neither an alias on line 7 nor a real name on line 6)"},
        Refusal{"DOOR.SYS without a comm port", "door.sys", joined(with(door_sys_long(), {{1, "modem"}}), "\r\n"),
                "line 1: no comm port (COM0: local, COM1: and up a serial port)"},
        Refusal{"DOOR.SYS cut before the graphics mode", "DOOR.SYS", joined(first(door_sys_long(), 19), "\r\n"),
                "line 20: the file ends after 19 lines, before the graphics mode on line 20"},
        Refusal{"DOOR.SYS: a security level that does not fit", "door.sys",
                joined(with(door_sys_long(), {{15, "70000"}}), "\r\n"),
                "line 15: the security level 70000 does not fit (0 to 65535)"},
        Refusal{"DOOR.SYS: node 10^20", "door.sys",
                joined(with(door_sys_long(), {{4, "100000000000000000000"}}), "\r\n"),
                "line 4: the node number 100000000000000000000 does not fit (1 to 64)"},
        Refusal{"DORINFO cut short", "DORINFO1.DEF", joined(first(kDorinfo, 11), "\r\n"),
                "line 12: the file ends after 11 lines, before the time left on line 12"},
        Refusal{"DORINFO without a name", "DORINFO1.DEF", joined(with(kDorinfo, {{7, ""}, {8, ""}}), "\r\n"),
                "line 7: no caller name"},
        Refusal{"DORINFO: an access level that does not fit", "DORINFO1.DEF",
                joined(with(kDorinfo, {{11, "99999999999999999999999"}}), "\r\n"),
                "line 11: the security level 99999999999999999999999 does not fit (0 to 65535)"},
        Refusal{"CHAIN.TXT cut short", "CHAIN.TXT", joined(first(kChain, 16), "\r\n"),
                "line 17: the file ends after 16 lines, before the comm port on line 22"},
        Refusal{"CHAIN.TXT: time left that does not fit", "CHAIN.TXT", joined(with(kChain, {{16, "-1"}}), "\r\n"),
                "line 16: the time left in seconds -1 does not fit (0 to 3932100)"},
        Refusal{"a file of no known form", "notes.txt", "hello\r\nworld\r\n",
                "not a drop file this host reads (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF or CHAIN.TXT)"}));

TEST(DropFile, ReadsAFileAndNamesAMissingOrHugeOne) {
  testing_support::TempDataDir dir;
  dir.write_file("DOOR.SYS", joined(door_sys_long(), "\r\n"));
  EXPECT_EQ(host::read_drop_file(dir.file_path("DOOR.SYS")).name, "Bobby");
  try {
    host::read_drop_file(dir.file_path("none.sys"));
    FAIL() << "no error for a missing file";
  } catch (const host::DropFileError& error) {
    // A file that cannot be opened has no line to point to, so the message is the path and the
    // reason alone.
    EXPECT_EQ(std::string(error.what()), dir.file_path("none.sys") + ": cannot open the drop file");
  }
  // The first eleven lines are the valid template, so it must be the 70000 blanks after them that
  // bring the refusal.
  dir.write_file("door32.sys", joined(kDoor32, "\r\n") + std::string(70000, ' '));
  EXPECT_THROW(host::read_drop_file(dir.file_path("door32.sys")), host::DropFileError);
}

}  // namespace
