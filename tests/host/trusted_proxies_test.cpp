// The --trusted-proxy networks: which addresses they hold, IPv4 callers on
// dual-stack sockets among them, and the options they refuse.
#include "host/caller/trusted_proxies.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <string>
#include <vector>

namespace {

using host::TrustedProxies;

// Builds a list from options that must all be good. The check is EXPECT_EQ because gtest's ASSERT
// macros return without a value and cannot stand in a function that returns one. After a failure
// the test goes on with the networks added before the bad option.
TrustedProxies trusting(const std::vector<std::string>& options) {
  TrustedProxies trusted;
  std::string problem = trusted.add(options);
  EXPECT_EQ(problem, "");
  return trusted;
}

// One network, one address, and whether the first holds the second.
struct Case {
  const char* network;
  const char* address;
  bool trusted;
};

TEST(TrustedProxies, HoldsTheAddressesOfItsNetworksAndNoOthers) {
  const std::vector<Case> cases = {
      {"10.0.0.0/8", "10.0.0.0", true},
      {"10.0.0.0/8", "10.255.255.255", true},
      {"10.0.0.0/8", "11.0.0.0", false},
      {"10.0.0.0/8", "9.255.255.255", false},
      {"10.128.0.0/9", "10.128.0.1", true},
      {"10.128.0.0/9", "10.127.255.255", false},
      {"192.0.2.6/31", "192.0.2.7", true},
      {"192.0.2.6/31", "192.0.2.8", false},
      {"192.0.2.7", "192.0.2.7", true},
      {"192.0.2.7", "192.0.2.70", false},
      {"192.0.2.7/32", "192.0.2.6", false},
      {"10.0.0.0/8", "::ffff:10.1.2.3", true},  // IPv4 on a dual-stack socket
      {"192.0.2.7", "::ffff:192.0.2.7", true},
      {"::ffff:10.0.0.0/104", "10.9.9.9", true},
      {"::ffff:0:0/96", "203.0.113.1", true},
      {"2001:db8::/32", "2001:db8:ffff::1", true},
      {"2001:db8::/32", "2001:db9::", false},
      {"2001:db8::/33", "2001:db8:8000::", false},
      {"2001:db8::7", "2001:DB8:0::7", true},
      {"2001:db8::7", "2001:db8::8", false},
      {"0.0.0.0/0", "203.0.113.1", true},
      {"0.0.0.0/0", "2001:db8::1", false},
      {"::/0", "2001:db8::1", true},
      {"::/0", "203.0.113.1", false},  // every IPv6 address, not every address
      {"::/0", "::ffff:203.0.113.1", false},
      {"10.0.0.0/8", "10.1.2.3:80", false},  // no address
      {"10.0.0.0/8", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.network) + " holding " + c.address);
    EXPECT_EQ(trusting({c.network}).trusts(std::string_view(c.address)), c.trusted);
  }
  // With no networks added, no address is trusted.
  EXPECT_FALSE(TrustedProxies().trusts(std::string_view("10.0.0.1")));
}

// The same networks asked by socket address instead of text. One list holds an IPv4 and an IPv6
// network, so each peer must be compared with those of its own kind.
TEST(TrustedProxies, TrustsPeersBySocketAddress) {
  TrustedProxies trusted = trusting({"10.0.0.0/8", "2001:db8::/32"});
  // Fills zeroed storage as a sockaddr_in. The family must be set, since it alone says how the
  // rest of the storage is to be read. The port stays 0.
  auto v4 = [](const char* text) {
    sockaddr_storage address{};
    auto* in = reinterpret_cast<sockaddr_in*>(&address);
    in->sin_family = AF_INET;
    inet_pton(AF_INET, text, &in->sin_addr);
    return address;
  };
  auto v6 = [](const char* text) {
    sockaddr_storage address{};
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &in6->sin6_addr);
    return address;
  };
  EXPECT_TRUE(trusted.trusts(v4("10.0.0.5")));
  EXPECT_FALSE(trusted.trusts(v4("192.0.2.5")));
  EXPECT_TRUE(trusted.trusts(v6("::ffff:10.0.0.5")));
  EXPECT_FALSE(trusted.trusts(v6("::ffff:192.0.2.5")));
  EXPECT_TRUE(trusted.trusts(v6("2001:db8::1")));
  EXPECT_FALSE(trusted.trusts(v6("::1")));
  // A UNIX socket peer has no IP address, so no network can hold it, whatever the storage
  // contains.
  sockaddr_storage unix_peer{};
  unix_peer.ss_family = AF_UNIX;
  EXPECT_FALSE(trusted.trusts(unix_peer));
}

TEST(TrustedProxies, RefusesWhatIsNoNetworkAndSaysWhich) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"10.0.0.0/33", "--trusted-proxy: \"10.0.0.0/33\" is no address/prefix"},
      {"2001:db8::/129", "--trusted-proxy: \"2001:db8::/129\" is no address/prefix"},
      {"10.0.0/8", "--trusted-proxy: \"10.0.0/8\" is no address/prefix"},
      {"10.0.0.0/", "--trusted-proxy: \"10.0.0.0/\" is no address/prefix"},
      {"10.0.0.0/-1", "--trusted-proxy: \"10.0.0.0/-1\" is no address/prefix"},
      {"10.0.0.0/08", "--trusted-proxy: \"10.0.0.0/08\" is no address/prefix"},
      {"10.0.0.0/8/8", "--trusted-proxy: \"10.0.0.0/8/8\" is no address/prefix"},
      {"010.0.0.0/8", "--trusted-proxy: \"010.0.0.0/8\" is no address/prefix"},
      {" 10.0.0.0/8", "--trusted-proxy: \" 10.0.0.0/8\" is no address/prefix"},
      {"[2001:db8::1]", "--trusted-proxy: \"[2001:db8::1]\" is no address/prefix"},
      {"proxy.example", "--trusted-proxy: \"proxy.example\" is no address/prefix"},
      {"", "--trusted-proxy: \"\" is no address/prefix"},
      {"10.0.0.1/8", "--trusted-proxy: \"10.0.0.1/8\" has bits set past its prefix (the network is 10.0.0.0/8)"},
      {"2001:db8::1/32",
       "--trusted-proxy: \"2001:db8::1/32\" has bits set past its prefix (the network is 2001:db8::/32)"},
      {"::ffff:10.0.0.1/104",
       "--trusted-proxy: \"::ffff:10.0.0.1/104\" has bits set past its prefix (the network is ::ffff:10.0.0.0/104)"},
  };
  for (const auto& [option, problem] : cases) {
    TrustedProxies trusted;
    // The whole message is compared, so a change of wording in add() needs the same change in
    // these rows.
    EXPECT_EQ(trusted.add(option), problem);
    // A refused option must add nothing, not even the network that the message suggests.
    EXPECT_TRUE(trusted.empty()) << option;
  }
}

TEST(TrustedProxies, AddsOptionsUpToTheFirstBadOne) {
  TrustedProxies trusted;
  EXPECT_EQ(trusted.add(std::vector<std::string>{"10.0.0.0/8", "bad", "192.0.2.0/24"}),
            "--trusted-proxy: \"bad\" is no address/prefix");
  EXPECT_TRUE(trusted.trusts(std::string_view("10.1.1.1")));
  EXPECT_FALSE(trusted.trusts(std::string_view("192.0.2.1")));
}

}  // namespace
