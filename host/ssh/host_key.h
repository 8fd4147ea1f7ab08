// The SSH host key of `vindel-host serve`: an ed25519 key in OpenSSH's
// private key format, made on the first start and reused after, so that
// callers' clients recognise the host from call to call.
//
//   std::string problem = ensure_host_key("/srv/bbs/ssh-host-key");
//   if (!problem.empty()) ...   // could not be read or made; says why
//
// A new key file is created (never over an existing one) with mode 0600.
// An existing file must be a regular file of this user that no one else
// may read or write; a symlink, another owner or a wider mode is refused
// rather than used, since a key others can read is no secret.
#ifndef TALVO_HOST_SSH_HOST_KEY_H_
#define TALVO_HOST_SSH_HOST_KEY_H_

#include <string>

namespace host {

// "" when `path` holds a usable key now (made if it was missing).
std::string ensure_host_key(const std::string& path);

}  // namespace host

#endif  // TALVO_HOST_SSH_HOST_KEY_H_
