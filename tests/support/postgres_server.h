// A PostgreSQL server of its own for the tests of one program: made with
// initdb in a fresh directory, listening only on a Unix socket in that
// directory (no TCP port), trusting whoever connects there. Started by the
// first test that asks for it and shared by the program's other tests,
// each of which takes a fresh database; stopped, and its directory removed,
// as the program ends.
//
//   TEST(Accounts, OnAServer) {
//     TALVO_POSTGRES_OR_SKIP(server);           // skipped only when PostgreSQL is not installed
//     host::AccountStore store(server->new_database());   // a postgresql:// URI
//   }
//
// The server's programs (initdb, postgres) are taken from
// $TALVO_POSTGRES_BIN, else from the PATH, else from the newest
// /usr/lib/postgresql/N/bin. PostgreSQL never runs as root: a test run as
// root runs the server as the user postgres. The server is the test's
// child and is killed by the kernel should the test die without stopping
// it (so ask for it first on the test's own thread); its directory is
// build/test-postgres/cluster-XXXXXX under $TALVO_BUILD_DIR, where the
// suite's last test (NoProcessLeftBehind) looks for any process left
// working in it, else (a path too long for a socket, a build directory
// that the user postgres cannot reach) $TMPDIR/talvo-postgres-XXXXXX.
//
// A server that cannot start when its programs are there throws
// std::runtime_error with initdb's or the server's log.
#ifndef TALVO_TESTS_SUPPORT_POSTGRES_SERVER_H_
#define TALVO_TESTS_SUPPORT_POSTGRES_SERVER_H_

#include <sys/types.h>

#include <string>

namespace testing_support {

class PostgresServer {
 public:
  // Where the build keeps the servers' directories, under the build
  // directory.
  static constexpr const char* kClustersDirectory = "test-postgres";

  // The program's server, started on the first call; nullptr when
  // PostgreSQL's server programs are not installed, `missing` then saying
  // what was looked for.
  static PostgresServer* shared(std::string& missing);

  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // A new, empty database of its own; its URI.
  std::string new_database();
  // The URI of the database `name` (which need not exist).
  std::string uri(const std::string& name) const;
  // The directory of the server's socket (and of its files).
  const std::string& directory() const { return directory_; }

 private:
  explicit PostgresServer(const std::string& programs);
  void start_server();
  void wait_until_ready();
  void stop();

  std::string programs_;
  std::string directory_;
  uid_t uid_ = 0;  // whom initdb and the server run as
  gid_t gid_ = 0;
  bool switch_user_ = false;
  pid_t server_ = -1;
  int databases_ = 0;
};

}  // namespace testing_support

// In a test's body or SetUp(): `server`, the program's PostgreSQL server,
// or the test skipped, saying what is not installed.
#define TALVO_POSTGRES_OR_SKIP(server)                                                        \
  std::string server##_missing;                                                               \
  testing_support::PostgresServer* server = testing_support::PostgresServer::shared(server##_missing); \
  if (server == nullptr) GTEST_SKIP() << server##_missing

#endif  // TALVO_TESTS_SUPPORT_POSTGRES_SERVER_H_
