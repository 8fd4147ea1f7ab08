/*
 * Makes, reads and writes out a linked board's key with libsodium. The two readers return nullopt
 * unless exactly kSize bytes come of the input; base64() and hex() write into a stack buffer that
 * is wiped once the string is made.
 */
#include "host/accounts/board_key.h"

#include <sodium.h>

#include <cstring>
#include <stdexcept>

namespace host {

// sodium_memzero() is not optimised away, as a plain memset() just before an object's end may be.
BoardKey::~BoardKey() { sodium_memzero(bytes_.data(), bytes_.size()); }

BoardKey BoardKey::random() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  BoardKey key;
  randombytes_buf(key.bytes_.data(), key.bytes_.size());
  return key;
}

std::optional<BoardKey> BoardKey::from_bytes(std::string_view bytes) {
  if (bytes.size() != kSize) return std::nullopt;
  BoardKey key;
  std::memcpy(key.bytes_.data(), bytes.data(), kSize);
  return key;
}

std::optional<BoardKey> BoardKey::from_base64(std::string_view text) {
  BoardKey key;
  size_t length = 0;
  // With no end pointer given, text left unparsed fails the call, as does a result over 32 bytes;
  // a shorter one is caught by the length.
  if (sodium_base642bin(key.bytes_.data(), key.bytes_.size(), text.data(), text.size(), " \t\r\n", &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != kSize) {
    return std::nullopt;
  }
  return key;
}

std::string BoardKey::base64() const {
  char text[sodium_base64_ENCODED_LEN(kSize, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, bytes_.data(), bytes_.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out = text;
  sodium_memzero(text, sizeof text);
  return out;
}

std::string BoardKey::hex() const {
  char text[kSize * 2 + 1];
  sodium_bin2hex(text, sizeof text, bytes_.data(), bytes_.size());
  std::string out = text;
  sodium_memzero(text, sizeof text);
  return out;
}

}  // namespace host
