/*
 * Builds and runs a throwaway PostgreSQL cluster for the test program. shared() looks for the
 * server programs once and constructs the single instance; the constructor then picks a user and a
 * directory, runs initdb to its end, forks the server and polls it until a connection succeeds.
 * Both children go through exec_as, which reports its own failures only as exit statuses 125 to
 * 127, and both are reaped by wait_for. A failed initdb or server start goes through stop(), as
 * the destructor does.
 */
#include "tests/support/postgres_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "host/accounts/account_error.h"
#include "host/accounts/postgres_database.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Applied separately to initdb and to the wait for the first connection, so a start may take about
// twice this.
constexpr auto kStartLimit = std::chrono::seconds(60);
constexpr auto kStopLimit = std::chrono::seconds(30);
// The socket's name that the server makes in its directory.
constexpr const char* kSocketName = "/.s.PGSQL.5432";

bool runnable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

bool has_programs(const std::string& directory) {
  return runnable(directory + "/initdb") && runnable(directory + "/postgres");
}

// The directory of initdb and postgres, or "".
std::string find_programs() {
  // A non-empty setting is final: if either program is lacking there, the result is "" and neither
  // the PATH nor the system directory is tried.
  if (const char* given = std::getenv("TALVO_POSTGRES_BIN"); given != nullptr && *given != '\0') {
    return has_programs(given) ? given : "";
  }
  if (const char* path = std::getenv("PATH")) {
    std::istringstream directories(path);
    for (std::string directory; std::getline(directories, directory, ':');) {
      if (!directory.empty() && has_programs(directory)) return directory;
    }
  }
  // With an error_code, a missing directory gives an empty loop instead of an exception.
  std::error_code error;
  int newest = -1;
  std::string found;
  for (const fs::directory_entry& entry : fs::directory_iterator("/usr/lib/postgresql", error)) {
    const std::string version = entry.path().filename().string();
    // Compared as numbers, so 10 beats 9, which string order would reverse. A name without leading
    // digits counts as 0 and still beats the initial -1.
    const int number = std::atoi(version.c_str());
    if (number > newest && has_programs(entry.path().string() + "/bin")) {
      newest = number;
      found = entry.path().string() + "/bin";
    }
  }
  return found;
}

// A file that cannot be opened reads as "", so an error message can be built even when no log was
// written.
std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether the user `uid` (of group `gid`) may pass through every directory
// above `path`.
bool reachable_by(const fs::path& path, uid_t uid, gid_t gid) {
  // Starts at the parent, so `path` itself need not exist.
  for (fs::path at = path.parent_path(); !at.empty(); at = at.parent_path()) {
    struct stat status {};
    if (::stat(at.c_str(), &status) != 0) return false;
    const bool passes = (status.st_mode & S_IXOTH) != 0 || (status.st_uid == uid && (status.st_mode & S_IXUSR)) ||
                        (status.st_gid == gid && (status.st_mode & S_IXGRP));
    if (!passes) return false;
    // The root's parent is the root again; without this the loop would not end for an absolute
    // path.
    if (at == at.root_path()) break;
  }
  return true;
}

// A fresh directory from `pattern` (ending in XXXXXX), or "".
std::string made_directory(std::string pattern) {
  // mkdtemp replaces the X's in place, hence the parameter by value, and makes the directory with
  // mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) return "";
  return pattern;
}

// In a child: becomes the server's user, if asked, and runs `argv` with
// its output to `log`; never returns.
[[noreturn]] void exec_as(const std::vector<std::string>& argv, const std::string& log, bool switch_user,
                          uid_t uid, gid_t gid, bool die_with_parent, pid_t parent) {
  // Groups first, user last: after setuid the process no longer has the right to change its
  // groups. _exit keeps the forked child from running the test program's exit handlers or flushing
  // its copied buffers.
  if (switch_user && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) _exit(126);
  // After the change of user, which clears it.
  if (die_with_parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect, and then no signal would come; a changed
    // parent id shows that.
    if (::getppid() != parent) _exit(127);
  }
  // Opened after the change of user, so a new log belongs to the server's user. The dup2 copies
  // stay open across execv, while these descriptors close.
  int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || null < 0) _exit(125);
  ::dup2(null, 0);
  ::dup2(out, 1);
  ::dup2(out, 2);
  std::vector<char*> args;
  for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  // Reached only when execv failed.
  _exit(127);
}

// Waits up to `limit` for `pid`; its status, or nullopt while it runs.
std::optional<int> wait_for(pid_t pid, std::chrono::milliseconds limit) {
  // The child is polled at least once, so a zero limit is a plain check that does not block. A
  // returned status means the child is reaped, and its pid must not be signalled again.
  const auto end = Clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) return status;
    // Nothing left to wait for. WIFEXITED is false for -1, so initdb's caller takes it as a
    // failure.
    if (ended < 0 && errno != EINTR) return -1;
    if (Clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

PostgresServer* PostgresServer::shared(std::string& missing) {
  static std::string programs = find_programs();
  if (programs.empty()) {
    missing = "PostgreSQL's server programs (initdb, postgres) are not installed: none in $TALVO_POSTGRES_BIN, "
              "the PATH or /usr/lib/postgresql/N/bin (Debian: apt-get install postgresql)";
    return nullptr;
  }
  // Destroyed at program exit, which stops the server. If the constructor throws, the static stays
  // uninitialized and the next call tries again.
  static std::unique_ptr<PostgresServer> server(new PostgresServer(programs));
  return server.get();
}

PostgresServer::PostgresServer(const std::string& programs) : programs_(programs) {
  uid_ = ::getuid();
  gid_ = ::getgid();
  if (uid_ == 0) {
    // PostgreSQL refuses to run as root.
    const passwd* user = ::getpwnam("postgres");
    if (user == nullptr) throw std::runtime_error("the tests run as root, and there is no user postgres to run PostgreSQL as");
    uid_ = user->pw_uid;
    gid_ = user->pw_gid;
    switch_user_ = true;
  }
  std::error_code error;
  const char* build = std::getenv("TALVO_BUILD_DIR");
  if (build != nullptr && *build != '\0') {
    const fs::path root = fs::absolute(fs::path(build) / kClustersDirectory);
    fs::create_directories(root, error);
    // The X's are replaced one for one, so the pattern has the final length. With Linux's 108-byte
    // sun_path and the 14 characters of the socket's name, the directory may have at most 93,
    // leaving one byte for the NUL.
    const bool fits = (root / "cluster-XXXXXX").string().size() + std::strlen(kSocketName) < sizeof(sockaddr_un{}.sun_path);
    // "cluster" only stands for a child, so that the check begins at `root` itself.
    if (!error && fits && reachable_by(root / "cluster", uid_, gid_)) {
      ::chmod(root.c_str(), 0755);
      directory_ = made_directory((root / "cluster-XXXXXX").string());
    }
  }
  if (directory_.empty()) {
    const char* temporary = std::getenv("TMPDIR");
    directory_ = made_directory(std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") +
                                "/talvo-postgres-XXXXXX");
  }
  if (directory_.empty()) throw std::runtime_error(std::string("cannot make a directory for PostgreSQL: ") + std::strerror(errno));
  // The directory is root's with mode 0700, so initdb could not write in it as another user.
  if (switch_user_ && ::chown(directory_.c_str(), uid_, gid_) != 0) {
    throw std::runtime_error("cannot give " + directory_ + " to the user postgres: " + std::strerror(errno));
  }
  // A constructor that throws gets no destructor call, so the cleanup is done here.
  try {
    const std::string log = directory_ + "/initdb.log";
    pid_t initdb = ::fork();
    if (initdb < 0) throw std::runtime_error("cannot fork for initdb");
    if (initdb == 0) {
      exec_as({programs_ + "/initdb", "--pgdata=" + directory_ + "/data", "--auth=trust", "--username=postgres",
               "--encoding=UTF8", "--locale=C", "--no-sync", "--no-instructions"},
              log, switch_user_, uid_, gid_, false, 0);
    }
    std::optional<int> status = wait_for(initdb, kStartLimit);
    if (!status) {
      ::kill(initdb, SIGKILL);
      ::waitpid(initdb, nullptr, 0);
    }
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
      // The log is read into the message now, because stop() removes it with the directory.
      throw std::runtime_error("initdb failed in " + directory_ + ":\n" + read_whole(log));
    }
    start_server();
    wait_until_ready();
  } catch (...) {
    stop();
    throw;
  }
}

void PostgresServer::start_server() {
  // Taken before the fork, for the child to compare with its getppid().
  const pid_t test = ::getpid();
  server_ = ::fork();
  if (server_ < 0) throw std::runtime_error("cannot fork for the PostgreSQL server");
  if (server_ == 0) {
    // Only the socket in its directory; and quick, for data that lives as
    // long as the test.
    exec_as({programs_ + "/postgres", "-D", directory_ + "/data", "-c", "listen_addresses=", "-c",
             "unix_socket_directories=" + directory_, "-c", "fsync=off", "-c", "synchronous_commit=off", "-c",
             "full_page_writes=off", "-c", "shared_buffers=16MB", "-c", "max_connections=200"},
            directory_ + "/server.log", switch_user_, uid_, gid_, true, test);
  }
}

void PostgresServer::wait_until_ready() {
  const auto end = Clock::now() + kStartLimit;
  std::string last;
  while (Clock::now() < end) {
    if (std::optional<int> ended = wait_for(server_, std::chrono::milliseconds(0))) {
      // Already reaped: stop() must not signal a pid that may since belong to another process.
      server_ = -1;
      throw std::runtime_error("the PostgreSQL server in " + directory_ + " ended at its start:\n" +
                               read_whole(directory_ + "/server.log"));
    }
    try {
      // A successful construction is the readiness test; an AccountError means another try. The
      // database "postgres" exists from initdb on.
      host::PostgresDatabase probe(uri("postgres"));
      return;
    } catch (const host::AccountError& error) {
      last = error.what();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("the PostgreSQL server in " + directory_ + " did not answer: " + last + "\n" +
                           read_whole(directory_ + "/server.log"));
}

std::string PostgresServer::uri(const std::string& name) const {
  // The host part stays empty and the socket's directory goes in as a parameter; libpq takes a
  // host that begins with '/' as a Unix socket directory.
  return "postgresql:///" + name + "?host=" + directory_ + "&user=postgres";
}

std::string PostgresServer::new_database() {
  // Counted up before use, so the first is test_1. Numbers are not reused, and a fresh cluster
  // holds no older names.
  const std::string name = "test_" + std::to_string(++databases_);
  host::PostgresDatabase admin(uri("postgres"));
  // The name is this fixture's own; CREATE DATABASE takes no bound values.
  admin.run(("CREATE DATABASE " + name).c_str(), {}, "make a test's database");
  return uri(name);
}

PostgresServer::~PostgresServer() { stop(); }

// Also works on a half-built object: without a server only the directory is removed, and a second
// call finds nothing to signal.
void PostgresServer::stop() {
  if (server_ > 0) {
    // Fast shutdown (every session ended), then immediate, then the kill.
    for (int signal_number : {SIGINT, SIGQUIT, SIGKILL}) {
      ::kill(server_, signal_number);
      // Each signal follows only if the one before did not end the server in time: 30 + 10 + 10
      // seconds at worst.
      if (wait_for(server_, signal_number == SIGINT ? kStopLimit : std::chrono::seconds(10))) break;
    }
    server_ = -1;
  }
  std::error_code ignored;
  // After the server's end, so that it no longer writes there. Errors are dropped because this
  // also runs in the destructor, where an exception would end the program.
  if (!directory_.empty()) fs::remove_all(directory_, ignored);
}

}  // namespace testing_support
