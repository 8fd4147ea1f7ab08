// Opening the control socket: its mode, what is already at its path, its
// directory, and where it is by default.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/control/control_socket.h"
#include "tests/support/temp_data_dir.h"

namespace host::control {
namespace {

using testing_support::TempDataDir;

// Opens real Unix sockets in temporary directories and checks who may reach them, what happens to
// a path already taken, and which path a client picks. The host's side goes through
// ListeningSocket::open and the client's through connect_control_socket; both report a failure in
// `error`, whose full text is compared. Modes are read with lstat, so a symbolic link would show
// as itself and not as its target. The tests of the path choice use stale sockets in place of
// running hosts, and the last one changes the environment and puts it back.
mode_t mode_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status.st_mode;
}

// A socket bound at `path` that nobody listens on, as a killed host leaves it.
void leave_stale_socket(const std::string& path) {
  // bind creates the file, and closing the descriptor does not remove it. As listen is not called,
  // a later connect is refused, which is how a dead host's socket looks to a client.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
}

TEST(ControlSocket, IsMadeForTheUserAloneInAPrivateDirectoryAndRemovedAtTheEnd) {
  TempDataDir dir;
  // The directory "run" does not exist yet; opening the socket has to create it, with the mode
  // checked below.
  const std::string path = dir.file_path("run/control");
  std::string error;
  {
    // The inner block bounds the socket's life: its destructor must remove the file, which is
    // checked right after the block.
    ListeningSocket socket = ListeningSocket::open(path, error);
    ASSERT_TRUE(socket.valid()) << error;
    // The whole st_mode is compared, so the file type and the permission bits are checked
    // together.
    EXPECT_EQ(mode_of(path), S_IFSOCK | 0600);
    EXPECT_EQ(mode_of(dir.file_path("run")), S_IFDIR | 0700);
    // Nothing here accepts the connection; connecting succeeds because the kernel queues it for a
    // listening socket.
    int client = connect_control_socket(path, error);
    EXPECT_GE(client, 0) << error;
    close(client);
    // A second host on the same path is refused while this one listens.
    EXPECT_FALSE(ListeningSocket::open(path, error).valid());
    EXPECT_EQ(error, "control socket \"" + path + "\": another host uses it");
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_LT(connect_control_socket(path, error), 0);
  EXPECT_EQ(error, "control socket \"" + path + "\": no host is listening (the socket is not there)");
}

TEST(ControlSocket, AStaleSocketIsReplacedAndAnythingElseIsLeftAlone) {
  TempDataDir dir;
  std::string error;
  const std::string stale = dir.file_path("stale");
  leave_stale_socket(stale);
  // The client has to try first, since the open that follows replaces the stale socket. An absent
  // file and a stale one get different texts.
  EXPECT_LT(connect_control_socket(stale, error), 0);
  EXPECT_EQ(error, "control socket \"" + stale + "\": no host is listening (a stale socket)");
  EXPECT_TRUE(ListeningSocket::open(stale, error).valid()) << error;

  dir.write_file("plain", "the sysop's notes");
  std::filesystem::create_directory(dir.file_path("folder"));
  std::filesystem::create_symlink(dir.file_path("plain"), dir.file_path("link"));
  // The link leads to a plain file, and must itself survive: both its target's content and the
  // link are checked after the loop.
  for (const char* name : {"plain", "folder", "link"}) {
    const std::string path = dir.file_path(name);
    EXPECT_FALSE(ListeningSocket::open(path, error).valid()) << name;
    EXPECT_EQ(error, "control socket \"" + path + "\": the path exists and is not a socket; it is left alone");
  }
  EXPECT_EQ(dir.read_file("plain"), "the sysop's notes");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file_path("link")));
}

TEST(ControlSocket, ADirectoryOthersMayWriteIntoIsRefusedUnlessSticky) {
  TempDataDir dir;
  std::string error;
  const std::string open_dir = dir.file_path("open");
  std::filesystem::create_directory(open_dir);
  // The mode is set with chmod because the umask may take bits away from a newly created
  // directory. Whoever may write into a directory can rename or delete its entries, whatever the
  // mode of the socket itself.
  chmod(open_dir.c_str(), 0777);
  EXPECT_FALSE(ListeningSocket::open(open_dir + "/control", error).valid());
  EXPECT_EQ(error, "control socket \"" + open_dir + "/control\": others may write into " + open_dir +
                       " (and so replace the socket)");
  // With the sticky bit only an entry's owner, the directory's owner or root may remove or rename
  // it, so the same directory is now accepted.
  chmod(open_dir.c_str(), 01777);
  EXPECT_TRUE(ListeningSocket::open(open_dir + "/control", error).valid()) << error;

  // 5 + 120 = 125 bytes. A Unix socket address on Linux has 108 bytes for the path, one of them
  // for the ending NUL.
  const std::string too_long = "/tmp/" + std::string(120, 'x');
  EXPECT_FALSE(ListeningSocket::open(too_long, error).valid());
  EXPECT_EQ(error, "control socket \"" + too_long + "\": the path must have 1 to 107 bytes");
}

// Without --control the client takes the unit's runtime directory when it
// runs in it, else the user's own socket before the unit's, and says which;
// another user's socket is refused unless the client is root.
TEST(ControlSocket, TheClientTakesItsOwnSocketBeforeTheUnitsAndNeverAnotherUsersUnsaid) {
  TempDataDir dir;
  std::filesystem::create_directory(dir.file_path("own"));
  std::filesystem::create_directory(dir.file_path("unit"));
  const std::string own = dir.file_path("own/control");
  const std::string unit = dir.file_path("unit/control");
  // An empty runtime means that the client does not run inside the unit. The user is passed in, so
  // the test can later pretend to be someone else.
  SocketPlaces places{.runtime = "", .own = own, .system = unit, .user = geteuid()};
  const std::string using_text = "vindel-host: using the control socket ";
  struct Case {
    const char* name;
    std::string stale_socket;  // left at this path first ("": none)
    std::string runtime;
    std::string path;
    std::string notice;
  };
  // The order matters, as sockets left by one case stay for the next: first neither exists, then
  // the unit's, then both. In the last case both are still there, yet the runtime path wins
  // although nothing was made at it.
  for (const Case& each : std::vector<Case>{
           {"none there", "", "", own, using_text + own},
           {"only the unit's", unit, "", unit, using_text + unit},
           {"both", own, "", own, using_text + own + " (not the one at " + unit + ": --control names that one)"},
           {"run by the unit", "", "/run/x/control", "/run/x/control", using_text + "/run/x/control"},
       }) {
    if (!each.stale_socket.empty()) leave_stale_socket(each.stale_socket);
    places.runtime = each.runtime;
    ClientSocket chosen = choose_client_socket(places);
    EXPECT_EQ(chosen.path, each.path) << each.name;
    EXPECT_EQ(chosen.notice, each.notice) << each.name;
    EXPECT_EQ(chosen.error, "") << each.name;
  }

  places.runtime = "";
  // The files still belong to the user running the test; only the user told to the function
  // changes. It must then refuse with an error and not pass on to the unit's socket.
  places.user = geteuid() == 0 ? 4242 : geteuid() + 1;  // the sockets are another user's, to this one
  ClientSocket refused = choose_client_socket(places);
  EXPECT_EQ(refused.notice, "");
  // Only the start and the end are compared, because the owner named between them depends on the
  // machine.
  EXPECT_TRUE(refused.error.starts_with("the control socket " + own + " belongs to ")) << refused.error;
  EXPECT_TRUE(refused.error.ends_with(": run the command as that user, or name your own host's socket with "
                                      "--control PATH"))
      << refused.error;
  if (geteuid() == 0) {  // root may use another user's socket, and is told whose it is
    // Only root may give a file to another user, hence the check around this part. A group of -1
    // leaves the group as it is.
    ASSERT_EQ(chown(own.c_str(), 4242, static_cast<gid_t>(-1)), 0);
    places.user = 0;
    ClientSocket taken = choose_client_socket(places);
    EXPECT_EQ(taken.path, own);
    EXPECT_EQ(taken.notice, using_text + own + ", which belongs to user id 4242 (not to you)");
  }
}

TEST(ControlSocket, TheDefaultPathFollowsTheRuntimeDirectory) {
  struct Case {
    const char* runtime_directory;
    const char* xdg_runtime_dir;
    std::string expected;
  };
  const char* saved_runtime = std::getenv("RUNTIME_DIRECTORY");
  const char* saved_xdg = std::getenv("XDG_RUNTIME_DIR");
  // The values are copied because setenv and unsetenv may invalidate what getenv returned.
  // Afterwards the two pointers serve only to tell a variable that was unset from one that was
  // empty.
  const std::string saved[2] = {saved_runtime ? saved_runtime : "", saved_xdg ? saved_xdg : ""};
  // RUNTIME_DIRECTORY goes before XDG_RUNTIME_DIR, and of a list with colons the first directory
  // counts. With neither set, the path under /tmp carries the user id, which keeps users apart.
  for (const Case& each : std::vector<Case>{
           {"/run/vindel-host", "/run/user/1000", "/run/vindel-host/control"},
           {"/run/vindel-host:/run/other", nullptr, "/run/vindel-host/control"},
           {nullptr, "/run/user/1000", "/run/user/1000/vindel-host/control"},
           {nullptr, nullptr, "/tmp/vindel-host-" + std::to_string(geteuid()) + "/control"},
       }) {
    // A null value removes the variable, which is not the same as setting it to an empty text.
    auto set = [](const char* name, const char* value) { value ? setenv(name, value, 1) : unsetenv(name); };
    set("RUNTIME_DIRECTORY", each.runtime_directory);
    set("XDG_RUNTIME_DIR", each.xdg_runtime_dir);
    EXPECT_EQ(default_control_path(), each.expected);
  }
  saved_runtime ? setenv("RUNTIME_DIRECTORY", saved[0].c_str(), 1) : unsetenv("RUNTIME_DIRECTORY");
  saved_xdg ? setenv("XDG_RUNTIME_DIR", saved[1].c_str(), 1) : unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace host::control
