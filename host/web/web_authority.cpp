/*
 * Decides whether a Host or Origin value names this host. start builds the list of allowed names,
 * each with a port or a marker for the ports it takes. The checks bring the header's value to the
 * same canonical form and compare it with that list and with the connection's local address. Both
 * go through names_this_host, each with its own port for a value that gives none. start has to run
 * first, since it sets the port the markers refer to.
 */
#include "host/web/web_authority.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>

namespace host {
namespace {

// The letters of a DNS name or an IPv4 address.
bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
}

// Writing the address back from its binary value gives one spelling for each address, so hosts in
// this form can be compared as strings.
std::string bracketed_ipv6(const in6_addr& address) {
  char text[INET6_ADDRSTRLEN] = "";
  inet_ntop(AF_INET6, &address, text, sizeof text);
  return "[" + std::string(text) + "]";
}

// "Bbs.Example" -> "bbs.example", "[0::1]" -> "[::1]"; nullopt for what is
// no host.
std::optional<std::string> canonical_host(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.front() == '[') {
    if (text.size() < 3 || text.back() != ']') return std::nullopt;
    std::string inside(text.substr(1, text.size() - 2));
    in6_addr address{};
    if (inet_pton(AF_INET6, inside.c_str(), &address) != 1) return std::nullopt;
    return bracketed_ipv6(address);
  }
  std::string host;
  for (char c : text) {
    if (!is_name_char(c)) return std::nullopt;
    host += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return host;
}

// "host[:port]" into its canonical host and its port (-1 when left out);
// false for anything else.
bool split_authority(std::string_view text, std::string& host, int& port) {
  // The first colon ends a plain host, but within brackets the colons belong to the address, so
  // there the closing bracket ends it.
  size_t host_end = std::min(text.find(':'), text.size());
  if (text.starts_with('[')) {
    size_t bracket = text.find(']');
    if (bracket == std::string_view::npos) return false;
    host_end = bracket + 1;
  }
  std::optional<std::string> canonical = canonical_host(text.substr(0, host_end));
  if (!canonical) return false;
  std::string_view rest = text.substr(host_end);
  port = -1;
  if (!rest.empty()) {
    // A colon and one to five characters: "host:" is refused, and the value cannot pass 99999, so
    // the int does not overflow before its range is checked.
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return false;
    int value = 0;
    for (char c : rest.substr(1)) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return false;
    port = value;
  }
  host = std::move(*canonical);
  return true;
}

// Only `text` is lowered, so `prefix` has to be given in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::string WebAuthority::start(std::string_view address, int port, const std::vector<std::string>& names) {
  port_ = port;
  names_.clear();
  std::string address_text(address);
  in_addr v4{};
  in6_addr v6{};
  bool loopback = address == "localhost";
  if (inet_pton(AF_INET, address_text.c_str(), &v4) == 1) {
    loopback = (ntohl(v4.s_addr) >> 24) == 127;
    if (v4.s_addr != htonl(INADDR_ANY)) names_.push_back({address_text, kThisPort});
  } else if (inet_pton(AF_INET6, address_text.c_str(), &v6) == 1) {
    loopback = IN6_IS_ADDR_LOOPBACK(&v6);
    if (!IN6_IS_ADDR_UNSPECIFIED(&v6)) names_.push_back({bracketed_ipv6(v6), kThisPort});
  }
  if (loopback) {
    for (const char* name : {"localhost", "127.0.0.1", "[::1]"}) names_.push_back({name, kThisPort});
  }
  for (const std::string& name : names) {
    // A bare IPv6 address ("2001:db8::7") has no port.
    bool bare_ipv6 = !name.starts_with('[') && name.find(':') != name.rfind(':');
    Name allowed;
    if (bare_ipv6 ? !split_authority("[" + name + "]", allowed.host, allowed.port)
                  : !split_authority(name, allowed.host, allowed.port)) {
      return "web: --web-name \"" + name + "\" is no host name (NAME or NAME:PORT)";
    }
    // The -1 that split_authority gives for a port left out equals kThisPort; kept as it is, the
    // name would take the listener's port but not 80 or 443.
    if (allowed.port == -1) allowed.port = kThisOrWebPort;
    names_.push_back(std::move(allowed));
  }
  return "";
}

bool WebAuthority::names_this_host(std::string_view authority, int default_port, std::string_view local_host) const {
  std::string host;
  int port = -1;
  if (authority.size() > kLongestHeader || !split_authority(authority, host, port)) return false;
  std::vector<int> ports = {port};
  // A Host without a port may mean either web port, so both are tried and one match is enough.
  // With the listener on 8080, "bbs.example" passes as a name given without a port, while
  // "localhost" as a loopback name needs ":8080".
  if (port == -1) ports = default_port != -1 ? std::vector<int>{default_port} : std::vector<int>{80, 443};
  auto accepted = [&](int name_port) {
    return std::any_of(ports.begin(), ports.end(), [&](int each) {
      if (name_port == kThisPort) return each == port_;
      if (name_port == kThisOrWebPort) return each == port_ || each == 80 || each == 443;
      return each == name_port;
    });
  };
  // A host that was split successfully is not empty, so a `local_host` of "" matches nothing.
  if (host == local_host && accepted(kThisPort)) return true;
  for (const Name& name : names_) {
    if (name.host == host && accepted(name.port)) return true;
  }
  return false;
}

bool WebAuthority::host_allowed(std::string_view host, std::string_view local_host) const {
  return names_this_host(host, -1, local_host);
}

bool WebAuthority::origin_allowed(std::string_view origin, std::string_view local_host) const {
  if (origin.size() > kLongestHeader) return false;
  // Drops the 7 characters of the scheme (8 for https). A path or userinfo left in the rest makes
  // split_authority fail.
  if (starts_with_ignoring_case(origin, "http://")) return names_this_host(origin.substr(7), 80, local_host);
  if (starts_with_ignoring_case(origin, "https://")) return names_this_host(origin.substr(8), 443, local_host);
  return false;  // "null", another scheme, or no origin at all
}

std::string local_host_of_socket(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "";
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text, sizeof text);
    return text;
  }
  if (address.ss_family != AF_INET6) return "";
  const in6_addr& v6 = reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text);
    return text;
  }
  return bracketed_ipv6(v6);
}

}  // namespace host
