// What programs_running_under() counts: a program of the directory, also
// once its file is gone; never the one excepted, nor a program of a
// directory whose name only begins the same way. And what
// programs_working_in() counts: any program working in the directory.
#include "tests/leftovers/leftover_processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
using leftovers::programs_running_under;

// A fresh directory with a copy of sleep(1) in it, removed when it goes.
class ProgramDir {
 public:
  explicit ProgramDir(const std::string& path) : path_(path) {
    fs::create_directory(path_);
    fs::copy_file("/bin/sleep", program());
  }
  ~ProgramDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string program() const { return path_ + "/sleeper"; }

 private:
  std::string path_;
};

// The copy running, ended and reaped when the object goes (and killed by
// the kernel should this test die first).
class Running {
 public:
  // `directory`: where it works (empty: here).
  explicit Running(const std::string& program, const std::string& directory = "") {
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
      execl(program.c_str(), program.c_str(), "60", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Until the exec, the child still runs this test's program.
    for (int i = 0; i < 500 && fs::read_symlink("/proc/" + std::to_string(pid_) + "/exe") != program; ++i) {
      usleep(2000);
    }
  }
  ~Running() {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

std::string fresh_name() {
  char pattern[] = "/tmp/tvp.XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  fs::remove(pattern);
  return pattern;
}

TEST(LeftoverProcesses, AProgramOfTheDirectoryCountsAlsoDeletedAndOneOfASiblingDirectoryDoesNot) {
  const std::string name = fresh_name();
  ProgramDir dir(name);
  ProgramDir sibling(name + "-other");
  Running inside(dir.program());
  Running beside(sibling.program());

  auto found = programs_running_under(dir.path() + "/", getpid());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].pid, inside.pid());
  EXPECT_EQ(found[0].parent, getpid());
  EXPECT_EQ(found[0].executable, dir.program());
  EXPECT_EQ(found[0].command, dir.program() + " 60");
  EXPECT_GE(found[0].seconds, 0);
  EXPECT_EQ(leftovers::describe(found[0]), "pid " + std::to_string(inside.pid()) + " (parent " +
                                               std::to_string(getpid()) + ", running " +
                                               std::to_string(found[0].seconds) + " s): " + dir.program() +
                                               ", run as: " + dir.program() + " 60");

  EXPECT_TRUE(programs_running_under(dir.path(), inside.pid()).empty()) << "the excepted process";

  // A rebuilt program: the running process's file is gone.
  fs::remove(dir.program());
  found = programs_running_under(dir.path(), getpid());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].pid, inside.pid());
  EXPECT_EQ(found[0].executable, dir.program() + " (deleted)");

  found = programs_running_under(sibling.path(), getpid());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].pid, beside.pid());
}

TEST(LeftoverProcesses, AProgramWorkingInTheDirectoryCountsWhereverItsFileIs) {
  const std::string name = fresh_name();
  ProgramDir dir(name);
  ProgramDir sibling(name + "-other");
  fs::create_directory(dir.path() + "/data");
  const std::string sleep = fs::canonical("/bin/sleep").string();
  Running server(sleep, dir.path() + "/data");
  Running beside(sleep, sibling.path());

  auto found = leftovers::programs_working_in(dir.path(), getpid());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].pid, server.pid());
  EXPECT_EQ(found[0].executable, sleep);
  EXPECT_TRUE(programs_running_under(dir.path(), getpid()).empty());
}

}  // namespace
