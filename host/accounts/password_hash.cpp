/*
 * Wraps libsodium's password hashing; each function starts the library itself, so callers need no
 * setup.
 */
#include "host/accounts/password_hash.h"

#include <sodium.h>

#include <stdexcept>

namespace host {
namespace {

void start_sodium() {
  // Repeated calls are fine, also from several threads: once started, it returns 1, so only a
  // negative result is an error.
  if (sodium_init() < 0) throw std::runtime_error("password hash: libsodium could not start");
}

}  // namespace

std::string hash_password(std::string_view password) {
  start_sodium();
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    throw std::runtime_error("password hash: out of memory while hashing");
  }
  return hash;
}

bool verify_password(const std::string& hash, std::string_view password) {
  start_sodium();
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

}  // namespace host
