// Password hashes for callers' accounts: argon2id through libsodium's
// crypto_pwhash_str, with its interactive limits (about 64 MiB and a good
// fraction of a second per hash: slow by design, so a front end runs these
// off its event loop). The stored string names its own algorithm and
// limits, so a later change of limits still verifies old hashes.
#ifndef TALVO_HOST_ACCOUNTS_PASSWORD_HASH_H_
#define TALVO_HOST_ACCOUNTS_PASSWORD_HASH_H_

#include <string>
#include <string_view>

namespace host {

// Throws std::runtime_error when libsodium cannot start or runs out of
// memory.
std::string hash_password(std::string_view password);
// True when `password` matches `hash`; false for a wrong password or a hash
// that is not one of ours.
bool verify_password(const std::string& hash, std::string_view password);

}  // namespace host

#endif  // TALVO_HOST_ACCOUNTS_PASSWORD_HASH_H_
