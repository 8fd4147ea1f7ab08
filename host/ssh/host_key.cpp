/*
 * Finds or creates the SSH host key file and reports the outcome as text, empty on success.
 * ensure_host_key() looks at the path with lstat: an existing entry goes to check_existing(), a
 * missing one to make_key(), and another lstat error is returned as it is. Neither helper hands
 * the key itself back.
 */
#include "host/ssh/host_key.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace host {
namespace {

struct KeyFree {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
using KeyHandle = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyFree>;

// libssh allocates the exported text, so it is released through libssh as well.
struct Base64Free {
  void operator()(char* text) const { ssh_string_free_char(text); }
};

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::string check_existing(const std::string& path, const struct stat& status) {
  if (!S_ISREG(status.st_mode)) return "the SSH host key " + path + " is no regular file";
  if (status.st_uid != geteuid()) return "the SSH host key " + path + " belongs to another user";
  // The mask covers every group and other bit: 0600 and 0400 pass, 0640 does not.
  if ((status.st_mode & 077) != 0) {
    return "the SSH host key " + path + " may be read or written by others (chmod 600 it)";
  }
  ssh_key loaded = nullptr;
  // A trial load: the key is freed again and only the success of the import counts.
  if (ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &loaded) != SSH_OK) {
    return "the SSH host key " + path + " cannot be read as a private key";
  }
  ssh_key_free(loaded);
  return "";
}

std::string make_key(const std::string& path) {
  ssh_key made = nullptr;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &made) != SSH_OK) return "making an ed25519 SSH host key failed";
  KeyHandle key(made);
  char* exported = nullptr;
  if (ssh_pki_export_privkey_base64(key.get(), nullptr, nullptr, nullptr, &exported) != SSH_OK) {
    return "exporting the new SSH host key failed";
  }
  std::unique_ptr<char, Base64Free> text(exported);
  // O_EXCL makes this fail if anything, even a symlink, has appeared at the path since the lstat.
  Descriptor file{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (file.fd < 0) return "cannot create the SSH host key " + path + ": " + std::strerror(errno);
  size_t length = std::strlen(text.get());
  size_t written = 0;
  while (written < length) {
    ssize_t count = ::write(file.fd, text.get() + written, length - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      // Copied before unlink() can change errno. The partial file is removed, or the next start
      // would take it for an existing key.
      std::string why = std::strerror(errno);
      ::unlink(path.c_str());
      return "cannot write the SSH host key " + path + ": " + why;
    }
    written += static_cast<size_t>(count);
  }
  if (::fsync(file.fd) != 0) {
    std::string why = std::strerror(errno);
    ::unlink(path.c_str());
    return "cannot write the SSH host key " + path + ": " + why;
  }
  return "";
}

}  // namespace

std::string ensure_host_key(const std::string& path) {
  struct stat status {};
  // lstat does not follow a symlink, so check_existing() sees the link itself and refuses it.
  if (::lstat(path.c_str(), &status) == 0) return check_existing(path, status);
  if (errno != ENOENT) return "cannot look at the SSH host key " + path + ": " + std::strerror(errno);
  return make_key(path);
}

}  // namespace host
