// The "address:port" of a connected socket's peer, as the sysop's log shows
// callers ("192.0.2.7:51000", "2001:db8::7:51000"); an IPv4 caller on a
// dual-stack socket shows as IPv4. "?" when the socket has no peer.
#ifndef TALVO_HOST_CALLER_PEER_NAME_H_
#define TALVO_HOST_CALLER_PEER_NAME_H_

#include <string>

namespace host {

std::string peer_name_of_socket(int fd);
// The address alone ("192.0.2.7"), "" when the socket has no peer: what
// the limits per address count.
std::string peer_address_of_socket(int fd);

}  // namespace host

#endif  // TALVO_HOST_CALLER_PEER_NAME_H_
