// What the door's opening and creation of its files makes of names planted
// in a shared data directory, by path and through the held directory alike.
#include "game/data_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace game {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh directory of its own and a name in it, target_, at which SetUp leaves
// nothing. outside_ lies beside that directory, not in it, so remove_all(dir_) does not reach it
// and TearDown removes it separately; a test that never made it loses nothing, since removing a
// missing file is no error.
class DataFiles : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "talvo-files-XXXXXX").string();
    // mkdtemp writes the unique part into pattern itself, so dir_ can be taken from it only
    // afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    target_ = dir_ + "/player.dat";
    outside_ = dir_ + "-outside";
  }
  void TearDown() override {
    fs::remove_all(dir_);
    fs::remove(outside_);
  }

  static std::string get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir_, target_, outside_;
};

struct Plant {
  const char* what;
  // Plants at `at`; false when it cannot be planted here.
  std::function<bool(const std::string& at, const std::string& outside)> plant;
  // Must match the words of kind_of() exactly, because the whole refusal text is compared.
  const char* kind;  // as the refusal names it
};

TEST_F(DataFiles, APlantedNameIsRefusedWithOneTextByPathAndThroughTheDirectoryAndLeftAsItWas) {
  // The FIFO gets bytes waiting in it, from a descriptor that the test
  // keeps: they must still be there after the refusals.
  int fifo_writer = -1;
  const std::vector<Plant> plants = {
      {"a symlink to a file outside", [](const std::string& at, const std::string& outside) {
         return ::symlink(outside.c_str(), at.c_str()) == 0;
       }, "a symbolic link"},
      {"a dangling symlink", [](const std::string& at, const std::string& outside) {
         // The target is never created. The refusal must still be EINVAL for the link itself, not
         // the ENOENT that following it would give.
         return ::symlink((outside + ".none").c_str(), at.c_str()) == 0;
       }, "a symbolic link"},
      {"a symlink to a device", [](const std::string& at, const std::string&) {
         return ::symlink("/dev/zero", at.c_str()) == 0;
       }, "a symbolic link"},
      {"a FIFO with bytes waiting", [&fifo_writer](const std::string& at, const std::string&) {
         if (::mkfifo(at.c_str(), 0666) != 0) return false;
         // Opened for both directions, as a write-only open would wait for a reader; holding it
         // open also keeps the unread bytes in the FIFO.
         fifo_writer = ::open(at.c_str(), O_RDWR | O_CLOEXEC);
         return fifo_writer >= 0 && ::write(fifo_writer, "waiting", 7) == 7;
       }, "a FIFO"},
      {"a directory", [](const std::string& at, const std::string&) { return ::mkdir(at.c_str(), 0755) == 0; },
       "a directory"},
      {"a socket", [](const std::string& at, const std::string&) {
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // At most one byte less than the field is copied, so the zeroed address keeps its
         // terminating null.
         at.copy(address.sun_path, sizeof address.sun_path - 1);
         const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         // bind makes the name in the directory, and the name outlives the close of the socket.
         const bool bound = ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         ::close(socket);
         return bound;
       }, "a socket"},
      {"a device (root only)", [](const std::string& at, const std::string&) {
         return ::mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
       }, "a device"},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.what);
    std::ofstream(outside_, std::ios::binary) << "the sysop's own file";
    if (!plant.plant(target_, outside_)) {
      // Only the device may fail to be planted, as mknod needs privileges for it; any other
      // failure ends the test here instead of passing as a skipped case.
      ASSERT_EQ(std::string(plant.what), "a device (root only)") << "cannot plant: " << std::strerror(errno);
      continue;
    }
    const fs::file_type planted = fs::symlink_status(target_).type();
    const DataDirectory directory(target_);
    // fd() falls back to AT_FDCWD when the directory cannot be opened, and both rounds below would
    // then go by path.
    ASSERT_NE(directory.fd(), AT_FDCWD);
    for (const int at : {AT_FDCWD, directory.fd()}) {
      for (const int flags : {O_RDONLY, O_RDWR}) {
        SCOPED_TRACE(std::string(at == AT_FDCWD ? "by path" : "through the directory") +
                     (flags == O_RDONLY ? ", to read" : ", to write"));
        std::string error;
        // Cleared so that the EINVAL of the round before cannot satisfy the check.
        errno = 0;
        EXPECT_FALSE(open_data_file(target_, flags, error, nullptr, at).valid());
        // The type is checked before the flags are used, so a directory asked for with O_RDWR
        // gives EINVAL too, not EISDIR.
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(error, target_ + " is " + plant.kind + ", not a regular file: left alone");
      }
    }
    EXPECT_EQ(fs::symlink_status(target_).type(), planted);
    EXPECT_EQ(get(outside_), "the sysop's own file");
    if (fifo_writer >= 0) {
      char waiting[16] = {};
      EXPECT_EQ(::read(fifo_writer, waiting, sizeof waiting), 7);
      EXPECT_STREQ(waiting, "waiting");
      ::close(fifo_writer);
      // Keeps the plants after the FIFO out of this block.
      fifo_writer = -1;
    }
    // Removes the link, not what it points to, and frees the name: the next plant cannot be made
    // over an existing one.
    fs::remove(target_);
  }
}

// A FIFO in place of a file is never opened: a program waiting to write
// to it (its open blocks until a reader opens it) waits on.
TEST_F(DataFiles, AFifoInPlaceOfAFileIsNeverOpened) {
  ASSERT_EQ(::mkfifo(target_.c_str(), 0666), 0);
  std::atomic<bool> writer_in{false};
  std::thread writer([&] {
    platform::UniqueFd fd(::open(target_.c_str(), O_WRONLY | O_CLOEXEC));  // waits for a reader
    writer_in = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the writer waits in its open
  // Either open would count as a reader and release the writer.
  for (int flags : {O_RDONLY, O_RDWR}) {
    std::string error;
    EXPECT_FALSE(open_data_file(target_, flags, error).valid());
    EXPECT_NE(error.find("FIFO"), std::string::npos) << error;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // An EXPECT, so that a failure still reaches the join; destroying a thread that was not joined
  // would end the program.
  EXPECT_FALSE(writer_in) << "the FIFO was opened";
  // Must come before the join, which would otherwise wait for ever; O_NONBLOCK lets this open
  // succeed even if the writer has already gone.
  platform::UniqueFd reader(::open(target_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));  // lets the writer go
  writer.join();
}

TEST_F(DataFiles, AMissingFileIsNoneAndARegularOneOpensWithItsStatus) {
  const DataDirectory directory(target_);
  for (const int at : {AT_FDCWD, directory.fd()}) {
    SCOPED_TRACE(at == AT_FDCWD ? "by path" : "through the directory");
    std::string error;
    struct stat info {};
    EXPECT_FALSE(open_data_file(target_, O_RDONLY, error, &info, at).valid());
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(error, "cannot open " + target_ + ": No such file or directory");

    // The temporary stream closes at the end of the statement, so all 5 bytes are in the file
    // before it is opened.
    std::ofstream(target_, std::ios::binary) << "12345";
    platform::UniqueFd opened = open_data_file(target_, O_RDWR, error, &info, at);
    ASSERT_TRUE(opened.valid()) << error;
    struct stat named {};
    ASSERT_EQ(::stat(target_.c_str(), &named), 0);
    EXPECT_EQ(info.st_ino, named.st_ino);
    EXPECT_EQ(info.st_size, 5);
    // The fallback without /proc opens with O_NONBLOCK and has to take it off again.
    EXPECT_EQ(::fcntl(opened.get(), F_GETFL) & O_NONBLOCK, 0);
    // The second round must find the file missing again.
    fs::remove(target_);
  }
}

// The permission bits are changed after the creation only where the umask
// took some away; either way they end exactly as asked.
TEST_F(DataFiles, ANewFileHasExactlyTheBitsAskedForWhateverTheUmask) {
  const DataDirectory directory(target_);
  // The umask belongs to the whole process, so the old one is kept to be put back after the loops.
  const mode_t umask_before = ::umask(0);
  for (const mode_t mask : {mode_t{0}, mode_t{002}, mode_t{022}, mode_t{077}}) {
    // With umask 022, mode 0660 is created as 0640 and needs the fchmod; 0600 loses nothing and is
    // left as created.
    for (const mode_t mode : {mode_t{0600}, mode_t{0644}, mode_t{0660}}) {
      for (const int at : {AT_FDCWD, directory.fd()}) {
        // Both numbers print in decimal: mode 0660 shows as 432, umask 022 as 18.
        SCOPED_TRACE("umask " + std::to_string(mask) + ", mode " + std::to_string(mode) +
                     (at == AT_FDCWD ? ", by path" : ", through the directory"));
        ::umask(mask);
        std::string error;
        EXPECT_TRUE(create_new_file(target_, mode, error, at).valid()) << error;
        struct stat info {};
        ASSERT_EQ(::stat(target_.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode);
        // create_new_file uses O_EXCL and would fail on a file left from the round before.
        fs::remove(target_);
      }
    }
  }
  ::umask(umask_before);
}

}  // namespace
}  // namespace game
