// Which Host and Origin headers name this host, for the browser terminal's
// port. A page of another site is refused by its Origin; DNS rebinding (a
// name of the attacker's that resolves to this host, even to a loopback-only
// port) is refused by its Host, which names the attacker's site, and by its
// Origin alike.
//
//   WebAuthority authority;
//   std::string problem = authority.start("127.0.0.1", 8080, {"bbs.example"});
//   std::string local = local_host_of_socket(fd);          // "127.0.0.1"
//   authority.host_allowed("bbs.example:8080", local);     // true
//   authority.origin_allowed("http://localhost:8080", local);  // true: a loopback port
//   authority.origin_allowed("http://evil.example:8080", local);  // false
//
// The host's own names: the address the port is bound to (when it is not
// 0.0.0.0 or ::), the local address of the connection, and with a loopback
// address also localhost, 127.0.0.1 and [::1]; each with the port. And the
// sysop's names (--web-name): "NAME" with the port, 80 or 443 (where a
// proxy in front of the host takes the callers), or "NAME:PORT" with that
// port only. Names are compared without regard to case, IPv6 addresses by
// their value. A port left out of an Origin is its scheme's (80 for http,
// 443 for https); left out of a Host, which says no scheme, it is 80 or
// 443. Anything that is no plain host[:port] (userinfo, a path, a bad
// port, more than kLongestHeader bytes) is refused, never taken as absent.
#ifndef TALVO_HOST_WEB_WEB_AUTHORITY_H_
#define TALVO_HOST_WEB_WEB_AUTHORITY_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

class WebAuthority {
 public:
  static constexpr size_t kLongestHeader = 1024;

  // "" when ready, else which name is no host name.
  std::string start(std::string_view address, int port, const std::vector<std::string>& names);

  // `host`: a Host header's value; `local_host`: local_host_of_socket().
  bool host_allowed(std::string_view host, std::string_view local_host) const;
  // `origin`: an Origin header's value ("http://host[:port]").
  bool origin_allowed(std::string_view origin, std::string_view local_host) const;

 private:
  static constexpr int kThisPort = -1;       // the listener's
  static constexpr int kThisOrWebPort = -2;  // the listener's, 80 or 443
  struct Name {
    std::string host;  // canonical: lower case, IPv6 in brackets
    int port;          // a port, kThisPort or kThisOrWebPort
  };
  // `default_port`: that of a port left out; -1 for 80 or 443.
  bool names_this_host(std::string_view authority, int default_port, std::string_view local_host) const;

  std::vector<Name> names_;
  int port_ = -1;
};

// The canonical host of a socket's local address ("192.0.2.1", "[::1]"; an
// IPv4 address on a dual-stack socket as IPv4); "" when there is none.
std::string local_host_of_socket(int fd);

}  // namespace host

#endif  // TALVO_HOST_WEB_WEB_AUTHORITY_H_
