// The proxies whose word on a caller's address the host takes: the
// networks of serve's --trusted-proxy options, IPv4 and IPv6. A connection
// from one of them says whom it relays (a PROXY header, host/caller/
// proxy_protocol.h, or X-Forwarded-For, host/web/forwarded_for.h); from
// anywhere else the peer is the caller, whatever it says.
//
//   TrustedProxies trusted;
//   std::string problem = trusted.add(options.trusted_proxies);  // "" when all are good
//   trusted.trusts(peer);                      // a sockaddr_storage from accept()
//   trusted.trusts("10.1.2.3");                // true with "10.0.0.0/8"
//   trusted.trusts("::ffff:10.1.2.3");         // true as well: IPv4 on a dual-stack socket
//
// An option is ADDRESS/PREFIX ("10.0.0.0/8", "2001:db8::/32") or a bare
// address, which is that address alone (/32, /128). An address with bits
// set past its prefix ("10.0.0.1/8") is refused as a likely slip. IPv4
// networks hold IPv4 addresses, also IPv4-mapped IPv6 ones; IPv6 networks
// hold IPv6 addresses only, never IPv4-mapped ones (so that "::/0" is every
// IPv6 address, not every address), unless the network is itself within
// ::ffff:0:0/96, which is the IPv4 network it maps.
#ifndef TALVO_HOST_CALLER_TRUSTED_PROXIES_H_
#define TALVO_HOST_CALLER_TRUSTED_PROXIES_H_

#include <sys/socket.h>

#include <string>
#include <string_view>
#include <vector>

#include "host/caller/ip_address.h"

namespace host {

class TrustedProxies {
 public:
  // Adds the network of one --trusted-proxy option: "" when added, else
  // what is wrong with it (and nothing is added).
  std::string add(std::string_view option);
  // Adds all of `options`: "" when every one was added, else the problem
  // of the first that was not (those before it are added).
  std::string add(const std::vector<std::string>& options);

  bool empty() const { return networks_.empty(); }

  bool trusts(const IpAddress& address) const;
  // False for a family with no IP address (AF_UNIX).
  bool trusts(const sockaddr_storage& peer) const;
  // False for text that is no address.
  bool trusts(std::string_view address) const;

 private:
  struct Network {
    IpAddress address;  // with no bit set past the prefix
    int prefix_bits;    // of the IPv6 form: an IPv4 /8 is 104
    bool v4;            // an IPv4 network, for IPv4 addresses only
  };

  std::vector<Network> networks_;
};

}  // namespace host

#endif  // TALVO_HOST_CALLER_TRUSTED_PROXIES_H_
