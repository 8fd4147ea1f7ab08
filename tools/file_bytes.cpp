/*
 * Moves whole files between disk and a string, handing back false and a message when a step fails.
 * Reading turns directories away before it opens the path; replacing fills a sibling temporary
 * file, closes it and only then renames it.
 */
#include "tools/file_bytes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tools {

bool read_file_bytes(const std::string& path, std::string& bytes, std::string& error) {
  std::error_code status_error;
  if (std::filesystem::is_directory(path, status_error)) {
    error = path + ": is a directory";
    return false;
  }
  // Opening a stream need not set errno, so a stale value from an earlier call could otherwise be
  // reported as the reason.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": " + (errno != 0 ? std::strerror(errno) : "cannot be opened");
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = path + ": read failed";
    return false;
  }
  return true;
}

bool replace_file(const std::string& path, const std::string& bytes, std::string& error) {
  const std::string temporary = path + ".tmp";
  errno = 0;
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  if (!out) {
    error = temporary + ": " + (errno != 0 ? std::strerror(errno) : "cannot be created");
    return false;
  }
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // close() flushes what is still buffered, so a full disk may show only now.
  out.close();
  if (!out) {
    error = "writing " + temporary + " failed";
    std::remove(temporary.c_str());
    return false;
  }
  std::error_code rename_error;
  std::filesystem::rename(temporary, path, rename_error);
  if (rename_error) {
    error = "renaming " + temporary + " to " + path + ": " + rename_error.message();
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace tools
