// A linked board's key: 32 random bytes that the host and the board share,
// wiped from memory when the object goes. The sysop hands it to the board
// as base64 (`vindel-host board add` prints it once); the board's scripts
// use it as hex (openssl's -macopt hexkey:).
//
//   BoardKey key = BoardKey::random();
//   std::string text = key.base64();
//   std::optional<BoardKey> again = BoardKey::from_base64(text);
#ifndef TALVO_HOST_ACCOUNTS_BOARD_KEY_H_
#define TALVO_HOST_ACCOUNTS_BOARD_KEY_H_

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace host {

class BoardKey {
 public:
  static constexpr size_t kSize = 32;

  BoardKey() = default;
  ~BoardKey();
  BoardKey(const BoardKey& other) = default;
  BoardKey& operator=(const BoardKey& other) = default;

  static BoardKey random();
  // The key of `bytes` (kSize of them), or nullopt.
  static std::optional<BoardKey> from_bytes(std::string_view bytes);
  static std::optional<BoardKey> from_base64(std::string_view text);

  const unsigned char* data() const { return bytes_.data(); }
  unsigned char* data() { return bytes_.data(); }
  std::string base64() const;
  std::string hex() const;

 private:
  std::array<unsigned char, kSize> bytes_{};
};

}  // namespace host

#endif  // TALVO_HOST_ACCOUNTS_BOARD_KEY_H_
