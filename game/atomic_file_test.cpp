// Whole-file replacement: the target holds the new bytes or the old ones,
// never a mixture, and a stale temporary file adds nothing.
#include "game/atomic_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>
#include <iterator>
#include <string>

namespace game {
namespace {

namespace fs = std::filesystem;

// Each test gets a directory of its own, with the target and the temporary name side by side in
// it. Neither file exists until a test puts it there, so a missing target is the starting state
// and the tests that count directory entries count from zero.
class ReplaceFile : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "talvo-atomic-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in `pattern` itself, so the directory's name can
    // be taken from it only after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    target_ = dir_ + "/player.dat";
    temp_ = dir_ + "/play.tmp";
  }
  // This reaches only what lies inside `dir_`; a test that makes a file beside it (`dir_ +
  // "-outside"`) has to remove that file itself.
  void TearDown() override { fs::remove_all(dir_); }

  // The stream is a temporary that closes at the end of the statement, so the bytes are in the
  // file before the next call looks at it. An existing file is cut to nothing first, and a symlink
  // is followed.
  static void put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // A missing file also comes back as "", so a test that expects an empty file must check
  // separately that it exists.
  static std::string get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir_, target_, temp_;
};

TEST_F(ReplaceFile, NewContentsReplaceTheOldAndTheTemporaryIsGone) {
  put(target_, "old contents");
  ::chmod(target_.c_str(), 0640);
  std::string error;
  // The length is given because of the NUL inside: 3 + 1 + 5 = 9 bytes, where a plain literal
  // would end after "new".
  ASSERT_TRUE(replace_file(target_, temp_, std::string("new\0bytes", 9), error)) << error;
  EXPECT_EQ(get(target_), std::string("new\0bytes", 9));
  EXPECT_FALSE(fs::exists(temp_));
  // 0640 differs from the 0644 that add() gives at least to a first file, so these bits can only
  // have come from the old target.
  EXPECT_EQ(fs::status(target_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// The replaced files are held open across their renames and closed off the
// caller's path: the process must let go of them soon after, or each save
// would keep its old file's blocks for the rest of the visit.
TEST_F(ReplaceFile, TheReplacedFilesAreLetGoSoonAfterTheCommit) {
  const std::string list = dir_ + "/topten.lst";
  put(target_, "old players");
  put(list, "old list");
  // Taken before the commit: afterwards the names lead to the new files, and the old ones can be
  // recognised only by device and inode.
  struct stat old_players {}, old_list {};
  ASSERT_EQ(::stat(target_.c_str(), &old_players), 0);
  ASSERT_EQ(::stat(list.c_str(), &old_list), 0);
  // Counts this process's descriptors on either old file. stat on a /proc/self/fd entry reaches
  // the open file even when its name is gone.
  auto still_open = [&] {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      struct stat open_file {};
      // A descriptor listed a moment ago may be closed by now, the directory iterator's or the
      // closing thread's among them; it no longer counts.
      if (::stat(entry.path().c_str(), &open_file) != 0) continue;
      for (const struct stat* old : {&old_players, &old_list}) {
        count += open_file.st_dev == old->st_dev && open_file.st_ino == old->st_ino;
      }
    }
    return count;
  };
  std::string error;
  FileReplacement batch;
  ASSERT_TRUE(batch.add(target_, temp_, "new players", error)) << error;
  ASSERT_TRUE(batch.add(list, dir_ + "/topten.tmp", "new list", error)) << error;
  ASSERT_EQ(batch.commit(error), 2u) << error;
  EXPECT_EQ(get(target_), "new players");
  EXPECT_EQ(get(list), "new list");
  // The closing thread is detached and cannot be joined, so the test polls: every 10 ms, for 30
  // seconds of sleep at most.
  for (int waited_ms = 0; still_open() != 0 && waited_ms < 30000; waited_ms += 10) ::usleep(10000);
  EXPECT_EQ(still_open(), 0);
}

TEST_F(ReplaceFile, CreatesAMissingTargetAndWritesAnEmptyFile) {
  std::string error;
  ASSERT_TRUE(replace_file(target_, temp_, "", error)) << error;
  EXPECT_TRUE(fs::exists(target_));
  EXPECT_EQ(get(target_), "");
}

TEST_F(ReplaceFile, AStaleTemporaryFileAddsNothing) {
  // Longer than the new contents on purpose: writing "abc" over these 500 bytes without removing
  // or truncating them would leave 497 of them behind it.
  put(temp_, std::string(500, 'x'));
  std::string error;
  ASSERT_TRUE(replace_file(target_, temp_, "abc", error)) << error;
  EXPECT_EQ(get(target_), "abc");
}

// Whatever stands under the temporary name is left alone, and what it
// points to is never written: the new file is made beside it.
TEST_F(ReplaceFile, APlantedTemporaryNameIsLeftAloneAndTheReplacementStillHappens) {
  // Beside `dir_` rather than in it, so that it stays out of the entry count below.
  const std::string outside = dir_ + "-outside";
  struct Plant {
    const char* what;
    std::function<void(const std::string&)> plant;
    fs::file_type kind;
  };
  const std::vector<Plant> plants = {
      {"symlink to a file outside", [&](const std::string& at) { fs::create_symlink(outside, at); },
       fs::file_type::symlink},
      {"dangling symlink", [&](const std::string& at) { fs::create_symlink(dir_ + "/nowhere", at); },
       fs::file_type::symlink},
      {"symlink to a device", [](const std::string& at) { fs::create_symlink("/dev/full", at); },
       fs::file_type::symlink},
      {"FIFO", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }, fs::file_type::fifo},
      {"directory", [](const std::string& at) { fs::create_directory(at); }, fs::file_type::directory},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.what);
    put(outside, "the sysop's own file");
    ::chmod(outside.c_str(), 0600);
    put(target_, "old contents");
    plant.plant(temp_);
    std::string error;
    // create_temp() finds the name taken and not replaceable, so it adds a unique suffix; commit()
    // then renames from the name kept in the pending entry, not from `temp_`.
    ASSERT_TRUE(replace_file(target_, temp_, "new", error)) << error;
    EXPECT_EQ(get(target_), "new");
    EXPECT_EQ(get(outside), "the sysop's own file");
    EXPECT_EQ(fs::status(outside).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // symlink_status looks at the name itself; status would report what a link points to.
    EXPECT_EQ(fs::symlink_status(temp_).type(), plant.kind);
    // Nothing but the target and the planted name is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
    fs::remove(temp_);
    fs::remove(outside);
  }
}

TEST_F(ReplaceFile, ATargetThatIsNoRegularFileIsNeverReplaced) {
  const std::string outside = dir_ + "-outside";
  put(outside, "the sysop's own file");
  fs::create_symlink(outside, target_);
  std::string error;
  // add() refuses the target before it creates a temporary file, and the `&&` in replace_file()
  // then skips the commit.
  EXPECT_FALSE(replace_file(target_, temp_, "new", error));
  EXPECT_NE(error.find(target_ + " is a symbolic link"), std::string::npos) << error;
  EXPECT_TRUE(fs::is_symlink(target_));
  EXPECT_EQ(get(outside), "the sysop's own file");
  fs::remove(target_);
  fs::remove(outside);

  // A FIFO is not even opened (an open for reading would wait for a writer).
  ASSERT_EQ(::mkfifo(target_.c_str(), 0600), 0);
  EXPECT_FALSE(replace_file(target_, temp_, "new", error));
  EXPECT_NE(error.find(target_ + " is a FIFO"), std::string::npos) << error;
  EXPECT_TRUE(fs::is_fifo(target_));
  fs::remove(target_);

  // The child directory makes the target a directory that is not empty, and shows afterwards that
  // its contents were kept.
  fs::create_directories(target_ + "/inside");
  EXPECT_FALSE(replace_file(target_, temp_, "new", error));
  EXPECT_NE(error.find(target_ + " is a directory"), std::string::npos) << error;
  EXPECT_TRUE(fs::is_directory(target_ + "/inside"));
  EXPECT_FALSE(fs::exists(temp_));
}

TEST_F(ReplaceFile, ABatchReplacesEveryFileOrNoneWhenNotCommitted) {
  const std::string list = dir_ + "/topten.lst";
  put(target_, "old players");
  put(list, "old list");
  std::string error;
  {
    // Leaving this scope without commit() runs the destructor, which unlinks both temporary files;
    // the count of 2 below is the two targets alone.
    FileReplacement batch;
    ASSERT_TRUE(batch.add(target_, temp_, "abandoned players", error)) << error;
    ASSERT_TRUE(batch.add(list, dir_ + "/topten.tmp", "abandoned list", error)) << error;
  }
  EXPECT_EQ(get(target_), "old players");
  EXPECT_EQ(get(list), "old list");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);

  FileReplacement batch;
  ASSERT_TRUE(batch.add(target_, temp_, "new players", error)) << error;
  ASSERT_TRUE(batch.add(list, dir_ + "/topten.tmp", "new list", error)) << error;
  EXPECT_EQ(batch.commit(error), 2u) << error;
  EXPECT_EQ(get(target_), "new players");
  EXPECT_EQ(get(list), "new list");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

TEST_F(ReplaceFile, ReadWholeFileTellsAMissingFileFromAnUnreadableOne) {
  // The stale text shows that a missing file read as empty clears the buffer instead of leaving it
  // as it was.
  std::string contents = "stale", error;
  EXPECT_TRUE(read_whole_file(target_, true, contents, error));
  EXPECT_EQ(contents, "");
  EXPECT_FALSE(read_whole_file(target_, false, contents, error));
  EXPECT_NE(error.find(target_), std::string::npos) << error;
  fs::create_directory(target_);
  // `missing_is_empty` excuses only ENOENT; a name that exists but cannot be read fails all the
  // same.
  EXPECT_FALSE(read_whole_file(target_, true, contents, error));
  fs::remove(target_);
  // Neither followed nor read (a FIFO is opened without waiting for a
  // writer, and let go unread).
  for (const auto& plant : {std::function<void()>([&] { fs::create_symlink(temp_, target_); }),
                            std::function<void()>([&] { ASSERT_EQ(::mkfifo(target_.c_str(), 0666), 0); })}) {
    // In the symlink round this is the file the link leads to: it is readable, so a read that
    // followed the link would succeed and be noticed.
    put(temp_, "through the link");
    plant();
    error.clear();
    EXPECT_FALSE(read_whole_file(target_, true, contents, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    fs::remove(target_);
  }
  // The size is known from the open, so all 20000 bytes are read straight into `contents`, without
  // the 4096-byte buffer kept for files of no size.
  put(temp_, std::string(20000, 'y'));
  EXPECT_TRUE(read_whole_file(temp_, false, contents, error));
  EXPECT_EQ(contents, std::string(20000, 'y'));
}

}  // namespace
}  // namespace game
