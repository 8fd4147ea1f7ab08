// The caller behind reverse proxies: X-Forwarded-For read from the right
// only as far as trusted proxies wrote it, and the peer kept when the
// header cannot be taken.
#include "host/web/forwarded_for.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
  const char* name;
  const char* peer;
  // One element per header, in order; the views point at string literals, which outlive the table.
  // An empty vector means no header, while an element of "" is a header with an empty entry.
  std::vector<std::string_view> values;
  const char* caller;
  // otherwise a fragment to find in the problem text, not the whole of it
  const char* problem_holds;  // "" for no problem
};

TEST(ForwardedFor, TakesTheFirstUntrustedAddressFromTheRight) {
  host::TrustedProxies trusted;
  // The /48 covers 2001:db8:a::1 but not 2001:db8::5, whose third group is 0, so the IPv6 row has
  // addresses on both sides.
  ASSERT_EQ(trusted.add(std::vector<std::string>{"10.0.0.0/8", "2001:db8:a::/48"}), "");
  const std::vector<Case> cases = {
      {"an untrusted peer's header is ignored", "203.0.113.9", {"198.51.100.1"}, "203.0.113.9", ""},
      {"a trusted peer without the header", "10.0.0.2", {}, "10.0.0.2", ""},
      {"one proxy", "10.0.0.2", {"198.51.100.1"}, "198.51.100.1", ""},
      {"two proxies", "10.0.0.2", {"198.51.100.1, 10.0.0.3"}, "198.51.100.1", ""},
      {"what the caller made up is skipped", "10.0.0.2", {"10.0.0.1, 198.51.100.1, 10.0.0.3"}, "198.51.100.1", ""},
      {"junk the caller sent is never read", "10.0.0.2", {"junk, 198.51.100.1"}, "198.51.100.1", ""},
      {"several headers are one list", "10.0.0.2", {"10.9.9.9, 198.51.100.7", "10.0.0.3, 10.0.0.4"}, "198.51.100.7",
       ""},
      {"every entry a proxy: the leftmost", "10.0.0.2", {"10.0.0.9, 10.0.0.3"}, "10.0.0.9", ""},
      {"IPv6", "2001:db8:a::2", {"2001:DB8::5, 2001:db8:a::1"}, "2001:db8::5", ""},
      {"IPv4-mapped", "::ffff:10.0.0.2", {"::ffff:198.51.100.1"}, "198.51.100.1", ""},
      {"blanks around entries", "10.0.0.2", {" 198.51.100.1 ,\t10.0.0.3 "}, "198.51.100.1", ""},
      {"with a port", "10.0.0.2", {"198.51.100.1:4000"}, "10.0.0.2", "\"198.51.100.1:4000\" is no address"},
      {"in brackets", "10.0.0.2", {"[2001:db8::5]"}, "10.0.0.2", "\"[2001:db8::5]\" is no address"},
      {"unknown", "10.0.0.2", {"unknown, 10.0.0.3"}, "10.0.0.2", "\"unknown\" is no address"},
      {"an empty entry", "10.0.0.2", {"198.51.100.1, , 10.0.0.3"}, "10.0.0.2", "an empty entry"},
      {"an empty header", "10.0.0.2", {"198.51.100.1", ""}, "10.0.0.2", "an empty entry"},
      {"a trailing comma", "10.0.0.2", {"198.51.100.1,"}, "10.0.0.2", "an empty entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::ForwardedCaller caller = host::caller_behind_proxies(c.peer, c.values, trusted);
    EXPECT_EQ(caller.address, c.caller);
    // No problem needs an exact comparison: find("") succeeds at 0 in any string, so the search
    // below would accept every text.
    if (*c.problem_holds == '\0') {
      EXPECT_EQ(caller.problem, "");
    } else {
      EXPECT_NE(caller.problem.find(c.problem_holds), std::string::npos) << caller.problem;
      // The text must name the peer that passed the bad header on, besides the bad entry.
      EXPECT_NE(caller.problem.find(c.peer), std::string::npos) << caller.problem;
    }
  }
}

}  // namespace
