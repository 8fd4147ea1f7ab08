/*
 * Reads or makes the secret file and seals board keys under it. open() is the only way to get a
 * BoardSecret: it starts libsodium, makes the file when allowed, then reads it back from disk, so
 * a file just made passes the same checks as an old one. seal() and unseal() both derive their key
 * through sealing_key(), so a key comes back only when both are given the same folded tag.
 */
#include "host/accounts/board_secret.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/accounts/account_error.h"
#include "host/accounts/postgres_uri.h"

namespace host {
namespace {

// A descriptor, closed when it goes.
class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

[[noreturn]] void fail(const std::string& path, const std::string& what) {
  throw AccountError("boards' secret " + path + ": " + what);
}

[[noreturn]] void fail_errno(const std::string& path, const std::string& what) {
  fail(path, what + ": " + std::strerror(errno));
}

BoardKey read_secret(const std::string& path) {
  // O_NOFOLLOW refuses a path whose last part is a symbolic link. The checks below use the open
  // descriptor, not the path, so they apply to the very file that is read.
  File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (file.fd() < 0) fail_errno(path, "cannot open");
  struct stat status {};
  if (fstat(file.fd(), &status) != 0) fail_errno(path, "cannot read its status");
  if (!S_ISREG(status.st_mode)) fail(path, "is no regular file");
  // 077 covers the group's and others' bits: mode 0640 leaves 040 and is refused, 0600 leaves 0.
  if ((status.st_mode & 077) != 0) fail(path, "others may read or write it (chmod 600 it)");
  if (status.st_size != static_cast<off_t>(BoardKey::kSize)) {
    fail(path, "holds " + std::to_string(status.st_size) + " bytes, not " + std::to_string(BoardKey::kSize));
  }
  BoardKey secret;
  size_t got = 0;
  while (got < BoardKey::kSize) {
    // One read may return fewer bytes than asked for, so each goes on at `got`; a read interrupted
    // by a signal is tried again.
    ssize_t count = ::read(file.fd(), secret.data() + got, BoardKey::kSize - got);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) fail_errno(path, "cannot read");
    // The size was right at fstat(), so an end here means that the file shrank meanwhile.
    if (count == 0) fail(path, "ended early");
    got += static_cast<size_t>(count);
  }
  return secret;
}

// Writes a new secret under a name of its own, then links it into place:
// the file is never seen half written, and of two programs that make it at
// once, one wins and both use its secret.
void make_secret(const std::string& path) {
  // Beside the target, because link() works only within one filesystem. mkstemp() writes the real
  // name over the X's in place.
  std::string temporary = path + ".XXXXXX";
  File file(mkstemp(temporary.data()));  // mode 0600
  if (file.fd() < 0) fail_errno(path, "cannot make a file beside it");
  BoardKey secret = BoardKey::random();
  // A short write counts as a failure, and fsync() comes before the link so that the final name
  // appears only once the bytes are flushed.
  bool written = ::write(file.fd(), secret.data(), BoardKey::kSize) == static_cast<ssize_t>(BoardKey::kSize) &&
                 fsync(file.fd()) == 0;
  // Kept because the unlink() below may change errno before it is reported.
  int error = errno;
  // link() never replaces an existing file. EEXIST is taken as success: another program's secret
  // stands, and open() reads that one instead of this.
  if (written && ::link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    error = errno;
    written = false;
  }
  ::unlink(temporary.c_str());
  if (!written) {
    errno = error;
    fail_errno(path, "cannot write");
  }
}

}  // namespace

std::string BoardSecret::default_path(const std::string& database) {
  return is_postgres_uri(database) ? kServerDatabaseDefault : database + ".boards-secret";
}

BoardSecret BoardSecret::open(const std::string& path, Use use) {
  // sodium_init() returns 1 when it has run already, so only a negative result is a failure.
  if (sodium_init() < 0) throw AccountError("libsodium cannot start");
  // Only a missing file leads to making one; after another failure of access(), read_secret()
  // reports what is wrong.
  if (use == Use::kMakeIfMissing && ::access(path.c_str(), F_OK) != 0 && errno == ENOENT) make_secret(path);
  BoardSecret secret;
  secret.secret_ = read_secret(path);
  return secret;
}

BoardKey BoardSecret::sealing_key(std::string_view folded_tag) const {
  BoardKey key;
  crypto_generichash(key.data(), BoardKey::kSize, reinterpret_cast<const unsigned char*>(folded_tag.data()),
                     folded_tag.size(), secret_.data(), BoardKey::kSize);
  return key;
}

std::string BoardSecret::seal(std::string_view folded_tag, const BoardKey& key) const {
  static_assert(crypto_secretbox_KEYBYTES == BoardKey::kSize);
  // The layout is nonce, MAC, encrypted key: 24 + 16 + 32 = 72 bytes. The nonce is no secret, and
  // unseal() needs it back.
  std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + BoardKey::kSize, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(sealed.data());
  randombytes_buf(bytes, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(bytes + crypto_secretbox_NONCEBYTES, key.data(), BoardKey::kSize, bytes,
                        sealing_key(folded_tag).data());
  return sealed;
}

std::optional<BoardKey> BoardSecret::unseal(std::string_view folded_tag, std::string_view sealed) const {
  // The exact length is required first, since the offsets below assume the whole layout.
  if (sealed.size() != crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + BoardKey::kSize) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
  BoardKey key;
  // Fails when the secret or the tag differs or any byte was changed, as the MAC is checked before
  // anything is decrypted.
  if (crypto_secretbox_open_easy(key.data(), bytes + crypto_secretbox_NONCEBYTES,
                                 crypto_secretbox_MACBYTES + BoardKey::kSize, bytes,
                                 sealing_key(folded_tag).data()) != 0) {
    return std::nullopt;
  }
  return key;
}

}  // namespace host
