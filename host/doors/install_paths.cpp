/*
 * Derives each path afresh from the target of /proc/self/exe, and falls back to the current
 * directory when that link cannot be read. The libexec, bin and data lookups all climb from the
 * program's directory to its parent, so the tree can be moved as a whole.
 */
#include "host/doors/install_paths.h"

#include <filesystem>
#include <stdexcept>

namespace host {

namespace fs = std::filesystem;

namespace {

fs::path running_program() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : self;
}

// Compares device and inode rather than names, so a symlink or hard link to the program matches
// too. A path that cannot be read counts as no match.
bool same_file(const std::string& path, const struct stat& file) {
  struct stat other {};
  return stat(path.c_str(), &other) == 0 && other.st_dev == file.st_dev && other.st_ino == file.st_ino;
}

}  // namespace

std::string program_directory() {
  fs::path self = running_program();
  return self.empty() ? std::string(".") : self.parent_path().string();
}

std::string host_directory() {
  fs::path self = running_program();
  if (self.empty()) return ".";
  // For example /opt/v/libexec/vindel-host-serve gives /opt/v/bin.
  if (self.filename() == kServeProgramName) return (self.parent_path().parent_path() / "bin").string();
  return self.parent_path().string();
}

std::string serve_program_path() {
  return (fs::path(host_directory()).parent_path() / "libexec" / kServeProgramName).string();
}

bool is_host_program(const struct stat& program) {
  return same_file("/proc/self/exe", program) || same_file(host_directory() + "/vindel-host", program) ||
         same_file(serve_program_path(), program);
}

std::string shipped_data_dir() {
  const fs::path base = fs::path(program_directory()).parent_path();
  const fs::path installed = base / "share" / "talvo";
  const fs::path built = base / "data";
  std::error_code error;
  // The deck marks the data directory: the build tree's share/talvo/ holds
  // only the browser terminal's page.
  for (const fs::path& candidate : {installed, built}) {
    // With the error_code overload a missing directory yields false instead of throwing, so the
    // search moves on to the next candidate.
    if (fs::is_regular_file(candidate / "talvo.dck", error)) return candidate.string() + "/";
  }
  throw std::runtime_error("no shipped data directory: neither " + installed.string() + " nor " + built.string() +
                           " holds talvo.dck");
}

}  // namespace host
