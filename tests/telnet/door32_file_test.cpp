// DOOR32.SYS files as BBS programs write them, and the ones that cannot
// be served.
#include "host/dropfile/door32_file.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_data_dir.h"

namespace {

using host::CommType;
using host::Door32Info;
using host::parse_door32;

// One file's text and the values expected from it. The rows below fill the members by position, so
// a new member needs a value in each row.
struct Variant {
  const char* what;
  std::string text;
  CommType comm;
  int handle;
  std::string name;
  int security;
  bool ansi;
  int node;
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a parameter; without
// it the report would show the raw bytes of the struct.
void PrintTo(const Variant& v, std::ostream* out) { *out << v.what; }

class Door32Variants : public testing::TestWithParam<Variant> {};

TEST_P(Door32Variants, Read) {
  const Variant& v = GetParam();
  // The text is parsed straight from memory; the second argument is the origin that error messages
  // start with.
  Door32Info info = parse_door32(v.text, "door32.sys");
  EXPECT_EQ(info.comm_type, v.comm) << v.what;
  EXPECT_EQ(info.handle, v.handle) << v.what;
  EXPECT_EQ(info.name, v.name) << v.what;
  EXPECT_EQ(info.security_level, v.security) << v.what;
  EXPECT_EQ(info.ansi, v.ansi) << v.what;
  EXPECT_EQ(info.node, v.node) << v.what;
}

INSTANTIATE_TEST_SUITE_P(
    RealWorld, Door32Variants,
    testing::Values(
        Variant{"CR LF, every line", "2\r\n5\r\n38400\r\nSome BBS 1.0\r\n12\r\nAnn Example\r\nAnnie\r\n100\r\n59\r\n1\r\n3\r\n",
                CommType::kTelnet, 5, "Annie", 100, true, 3},
        Variant{"LF only, no alias: the real name", "2\n7\n0\nBBS\n1\nBob Builder\n\n20\n30\n1\n2\n",
                CommType::kTelnet, 7, "Bob Builder", 20, true, 2},
        Variant{"handle 0: the caller is on stdio", "2\r\n0\r\n0\r\nBBS\r\n1\r\nCid\r\nCid\r\n10\r\n60\r\n1\r\n1\r\n",
                CommType::kTelnet, 0, "Cid", 10, true, 1},
        Variant{"handle -1", "2\n-1\n0\nBBS\n1\nDee\nDee\n10\n60\n1\n4\n", CommType::kTelnet, -1, "Dee", 10, true, 4},
        Variant{"local, emulation 0 is plain", "0\r\n0\r\n0\r\nBBS\r\n1\r\nSysop\r\nSysop\r\n255\r\n999\r\n0\r\n1\r\n",
                CommType::kLocal, -1, "Sysop", 255, false, 1},
        Variant{"Avatar counts as ANSI", "2\n5\n0\nB\n1\nEve\nEve\n1\n1\n2\n1\n", CommType::kTelnet, 5, "Eve", 1, true, 1},
        Variant{"Max Graphics counts as ANSI", "2\n5\n0\nB\n1\nEve\nEve\n1\n1\n4\n1\n", CommType::kTelnet, 5, "Eve", 1,
                true, 1},
        Variant{"an odd emulation counts as ANSI", "2\n5\n0\nB\n1\nEve\nEve\n1\n1\nRIP\n1\n", CommType::kTelnet, 5,
                "Eve", 1, true, 1},
        Variant{"no line end at the end, lines past the eleventh", "2\n9\n0\nB\n1\nFay\nFay\n50\n5\n1\n6\nextra\nmore",
                CommType::kTelnet, 9, "Fay", 50, true, 6},
        Variant{"blanks around the values", "  2 \r\n\t9\t\r\n0\r\nB\r\n1\r\n Gus \r\n  \r\n 30 \r\n5\r\n 0 \r\n 2 \r\n",
                CommType::kTelnet, 9, "Gus", 30, false, 2},
        Variant{"cut short after the security level", "2\n4\n0\nB\n1\nHal\nHal\n70\n", CommType::kTelnet, 4, "Hal", 70,
                true, 1},
        Variant{"control bytes in a name are dropped", "2\n5\n0\nB\n1\nJo\x1b[2J\nJ\ro\x07" "e\n10\n5\n1\n1\n",
                CommType::kTelnet, 5, "Joe", 10, true, 1},
        Variant{"an alias of control bytes only: the real name", "2\n5\n0\nB\n1\nKim\n\x1b\x01\n10\n5\n1\n1\n",
                CommType::kTelnet, 5, "Kim", 10, true, 1},
        Variant{"numbers with trailing text", "2 (telnet)\n6 socket\n0\nB\n1\nIvy\nIvy\n10 normal\n5\n1 ansi\n3 node\n",
                CommType::kTelnet, 6, "Ivy", 10, true, 3}));

struct Refusal {
  const char* what;
  std::string text;
  // The full message, path and line number included, because the test compares it whole.
  std::string error;
};

void PrintTo(const Refusal& r, std::ostream* out) { *out << r.what; }

class Door32Refusals : public testing::TestWithParam<Refusal> {};

TEST_P(Door32Refusals, SayWhereAndWhy) {
  const Refusal& r = GetParam();
  try {
    parse_door32(r.text, "/bbs/door32.sys");
    // Reached when nothing was thrown: FAIL() records the failure and returns from the test. An
    // exception of another type passes the handler below and fails the test as well.
    FAIL() << r.what << ": no error";
  } catch (const host::Door32Error& error) {
    EXPECT_EQ(std::string(error.what()), r.error) << r.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, Door32Refusals,
    testing::Values(
        Refusal{"serial", "1\n1\n", "/bbs/door32.sys: line 1: comm type 1 (serial) is not served: only 0 (local) and 2 (telnet)"},
        Refusal{"empty file", "", "/bbs/door32.sys: line 1: no comm type (0 local, 2 telnet)"},
        Refusal{"unknown comm type", "7\n1\n", "/bbs/door32.sys: line 1: unknown comm type 7 (0 local, 2 telnet)"},
        Refusal{"telnet without a handle", "2\n\n", "/bbs/door32.sys: line 2: no socket handle"},
        Refusal{"no name at all", "2\n5\n0\nB\n1\n\n\n10\n", "/bbs/door32.sys: line 7: no caller name (neither an alias on line 7 nor a real name on line 6)"},
        Refusal{"node out of range", "2\n5\n0\nB\n1\nAnn\nAnn\n1\n1\n1\n65\n", "/bbs/door32.sys: line 11: node number 65 is outside 1 to 64"}));

TEST(Door32File, ReadsAFileAndNamesAMissingOne) {
  testing_support::TempDataDir dir;
  dir.write_file("door32.sys", "0\r\n0\r\n0\r\nBBS\r\n1\r\nAnn\r\nAnn\r\n10\r\n60\r\n1\r\n2\r\n");
  EXPECT_EQ(host::read_door32(dir.file_path("door32.sys")).node, 2);
  // A missing file gives the same exception type as a malformed one, so one handler covers both.
  EXPECT_THROW(host::read_door32(dir.file_path("none.sys")), host::Door32Error);
}

}  // namespace
