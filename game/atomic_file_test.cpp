// Whole-file replacement: the target holds the new bytes or the old ones,
// never a mixture, and a stale temporary file adds nothing.
#include "game/atomic_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace game {
namespace {

namespace fs = std::filesystem;

class ReplaceFile : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "talvo-atomic-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    target_ = dir_ + "/player.dat";
    temp_ = dir_ + "/play.tmp";
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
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
  ASSERT_TRUE(replace_file(target_, temp_, std::string("new\0bytes", 9), error)) << error;
  EXPECT_EQ(get(target_), std::string("new\0bytes", 9));
  EXPECT_FALSE(fs::exists(temp_));
  EXPECT_EQ(fs::status(target_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(ReplaceFile, CreatesAMissingTargetAndWritesAnEmptyFile) {
  std::string error;
  ASSERT_TRUE(replace_file(target_, temp_, "", error)) << error;
  EXPECT_TRUE(fs::exists(target_));
  EXPECT_EQ(get(target_), "");
}

TEST_F(ReplaceFile, AStaleTemporaryFileAddsNothing) {
  put(temp_, std::string(500, 'x'));
  std::string error;
  ASSERT_TRUE(replace_file(target_, temp_, "abc", error)) << error;
  EXPECT_EQ(get(target_), "abc");
}

TEST_F(ReplaceFile, AFailedWriteLeavesTheTargetAsItWas) {
  put(target_, "old contents");
  // A temporary that cannot be created (a directory stands in its way), and
  // one whose writes fail (the disk is full).
  fs::create_directory(temp_);
  std::string error;
  EXPECT_FALSE(replace_file(target_, temp_, "new", error));
  EXPECT_NE(error.find(temp_), std::string::npos) << error;
  EXPECT_EQ(get(target_), "old contents");
  fs::remove(temp_);

  fs::create_symlink("/dev/full", temp_);
  error.clear();
  EXPECT_FALSE(replace_file(target_, temp_, "new", error));
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
  EXPECT_EQ(get(target_), "old contents");
}

TEST_F(ReplaceFile, AFailedRenameLeavesTheTargetAsItWas) {
  // A target that is a non-empty directory cannot be renamed over.
  fs::create_directories(target_ + "/inside");
  std::string error;
  EXPECT_FALSE(replace_file(target_, temp_, "new", error));
  EXPECT_NE(error.find("cannot rename onto " + target_), std::string::npos) << error;
  EXPECT_TRUE(fs::is_directory(target_ + "/inside"));
  EXPECT_FALSE(fs::exists(temp_));
}

TEST_F(ReplaceFile, ReadWholeFileTellsAMissingFileFromAnUnreadableOne) {
  std::string contents = "stale", error;
  EXPECT_TRUE(read_whole_file(target_, true, contents, error));
  EXPECT_EQ(contents, "");
  EXPECT_FALSE(read_whole_file(target_, false, contents, error));
  EXPECT_NE(error.find(target_), std::string::npos) << error;
  fs::create_directory(target_);
  EXPECT_FALSE(read_whole_file(target_, true, contents, error));
  put(temp_, std::string(20000, 'y'));
  EXPECT_TRUE(read_whole_file(temp_, false, contents, error));
  EXPECT_EQ(contents, std::string(20000, 'y'));
}

}  // namespace
}  // namespace game
