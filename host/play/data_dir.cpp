/*
 * Works out where the data directory lies and fills it on first use. The environment picks the
 * path in a fixed order; prepare_data_dir then copies in what is lacking and writes talvo.cfg with
 * a password from random_password. What is already there is left alone, so preparing can be
 * repeated at each start without losing a sysop's changes. Failures are thrown as
 * std::runtime_error.
 */
#include "host/play/data_dir.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "host/log/log.h"

namespace host {

namespace fs = std::filesystem;

std::string default_play_data_dir() {
  // An empty variable counts as unset, here and for the two below, so an empty TALVO_DATA_DIR
  // falls through to the next choice.
  if (const char* chosen = std::getenv("TALVO_DATA_DIR"); chosen != nullptr && *chosen != '\0') {
    std::string directory = chosen;
    if (directory.back() != '/') directory += '/';
    return directory;
  }
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    base = std::string(home) + "/.local/share";
  } else {
    throw std::runtime_error("neither TALVO_DATA_DIR, XDG_DATA_HOME nor HOME is set: no place for the data directory");
  }
  return base + "/talvo/";
}

std::string random_password() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  std::string password;
  // sizeof counts the closing NUL, so the bound is 57 and, being exclusive, gives indexes 0 to 56:
  // the NUL is never drawn. The alphabet leaves out I, O, l, 0 and 1, which are easily misread.
  for (int i = 0; i < 16; ++i) password += kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)];
  return password;
}

void prepare_data_dir(const std::string& directory, const std::string& shipped_directory) {
  // Without the shipped files the door would find no deck or screens.
  if (!fs::is_directory(shipped_directory)) {
    throw std::runtime_error("the shipped data directory " + shipped_directory + " is missing");
  }
  std::error_code error;
  fs::create_directories(directory, error);
  if (error) throw std::runtime_error("creating the data directory " + directory + ": " + error.message());
  for (const fs::directory_entry& entry : fs::directory_iterator(shipped_directory)) {
    if (!entry.is_regular_file()) continue;
    std::string name = entry.path().filename().string();
    // These three are not taken from the shipped directory even when the target lacks them;
    // talvo.cfg is made below with a password of its own.
    if (name == "talvo.cfg" || name == "player.dat" || name == "topten.lst") continue;
    fs::path target = fs::path(directory) / name;
    if (fs::exists(target)) continue;
    fs::copy_file(entry.path(), target, error);
    if (error) throw std::runtime_error("copying " + entry.path().string() + ": " + error.message());
  }
  fs::path config = fs::path(directory) / "talvo.cfg";
  if (!fs::exists(config)) {
    // Cards by the system's random source: a draw by the clock can be
    // timed by a script.
    const std::string text = "; Talvo configuration. PASSWORD is the sysop password of the reset command.\r\n"
                             "PASSWORD " + random_password() + "\r\n"
                             "; DRAWS RANDOM: the cards come from the system's random source, not the clock.\r\n"
                             "DRAWS RANDOM\r\n";
    // Owner-only from its creation: a file narrowed after the password is in
    // it could be opened by another user in between, and stay readable.
    int fd = ::open(config.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("creating " + config.string() + ": " + std::strerror(errno));
    std::unique_ptr<FILE, int (*)(FILE*)> out(::fdopen(fd, "wb"), &std::fclose);
    if (!out) {
      ::close(fd);
      throw std::runtime_error("writing " + config.string() + ": " + std::strerror(errno));
    }
    bool written = std::fwrite(text.data(), 1, text.size(), out.get()) == text.size();
    // Buffered bytes may be written out only at fclose, so its result counts as much as fwrite's.
    // release() gives up ownership first, or the deleter would close the stream a second time.
    if (std::fclose(out.release()) != 0 || !written) throw std::runtime_error("writing " + config.string());
    log_info("prepared the data directory " + directory + "; the sysop password is in " + config.string());
  }
}

}  // namespace host
