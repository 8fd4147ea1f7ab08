// The caller of a browser terminal's connection behind reverse proxies:
// what the X-Forwarded-For header says, taken only as far as trusted
// proxies (host/caller/trusted_proxies.h) said it.
//
//   ForwardedCaller caller = caller_behind_proxies(peer_address_of_socket(fd),
//                                                  request.values("x-forwarded-for"), trusted);
//   if (!caller.problem.empty()) log(caller.problem);
//   ... caller.address ...   // what the limits per address count and the log shows
//
// Each proxy appends the address of whoever connected to it, so the list
// (several headers are one list, in order) is read from the right: while
// an entry is a trusted proxy, the one before it said whom that proxy
// relays; the first entry that is no trusted proxy is the caller. The
// entries left of it are the caller's own words and are never read. When
// every entry is a trusted proxy the leftmost is the caller.
//
// The peer is the caller when it is no trusted proxy itself, when there is
// no X-Forwarded-For, and when an entry that is read is no bare address
// (empty, "unknown", with a port or brackets): `problem` says which then.
#ifndef TALVO_HOST_WEB_FORWARDED_FOR_H_
#define TALVO_HOST_WEB_FORWARDED_FOR_H_

#include <string>
#include <string_view>
#include <vector>

#include "host/caller/trusted_proxies.h"

namespace host {

struct ForwardedCaller {
  std::string address;  // as host/caller/peer_name.h writes addresses
  std::string problem;  // why the header was not taken, for the log; "" when it was or was not needed
};

// `peer_address`: the connection's peer ("10.0.0.5"); `values`: those of
// every X-Forwarded-For header, in order.
ForwardedCaller caller_behind_proxies(std::string_view peer_address, const std::vector<std::string_view>& values,
                                      const TrustedProxies& trusted);

}  // namespace host

#endif  // TALVO_HOST_WEB_FORWARDED_FOR_H_
