// The board's presence and the sysop's requests between hosts, on a real
// PostgreSQL server: one node per account across hosts, dead hosts
// forgotten, a host given up for dead coming back, races for one account,
// and requests with their answers.
#include "host/accounts/board_presence.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/accounts/account_error.h"
#include "host/accounts/board_requests.h"
#include "host/accounts/postgres_database.h"
#include "tests/support/postgres_server.h"

namespace {

using host::BoardAsker;
using host::BoardPresence;
using host::BoardRequest;
using host::BoardRequestInbox;
using host::PresentNode;

class BoardPresenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TALVO_POSTGRES_OR_SKIP(server);
    uri_ = server->new_database();
  }
  // Makes `host` look dead to the others: last heard of `seconds` ago.
  void age(const std::string& host, int seconds) {
    host::PostgresDatabase db(uri_);
    db.run("UPDATE vindel_board_hosts SET seen = now() - make_interval(secs => $2) WHERE host = $1",
           {host, seconds}, "age a host");
  }
  std::string uri_;
};

TEST_F(BoardPresenceTest, AnAccountIsOnOneNodeOfTheWholeBoardWhateverItsCase) {
  BoardPresence a(uri_, "bbs1", 4), b(uri_, "bbs2", 4);
  a.join();
  b.join();
  EXPECT_FALSE(a.claim(2, "Ann Example"));
  std::optional<PresentNode> there = b.claim(1, "ANN EXAMPLE");
  ASSERT_TRUE(there);
  EXPECT_EQ(there->host, "bbs1");
  EXPECT_EQ(there->node, 2);
  EXPECT_FALSE(a.where("ann example")) << "a host's own nodes are its own to check";
  EXPECT_FALSE(b.claim(1, "Bob"));
  EXPECT_EQ(a.hosts(), (std::vector<std::string>{"bbs1", "bbs2"}));

  a.release(2);
  EXPECT_FALSE(b.claim(3, "ann example"));
  EXPECT_EQ(a.where("Ann Example")->host, "bbs2");
}

TEST_F(BoardPresenceTest, AHostNotHeardFromFor30SecondsIsForgottenAndComesBackAtItsRefresh) {
  BoardPresence a(uri_, "bbs1", 4), b(uri_, "bbs2", 4);
  a.join();
  b.join();
  ASSERT_FALSE(a.claim(1, "Ann"));
  age("bbs1", BoardPresence::kForgetAfterSeconds - 5);
  EXPECT_TRUE(b.claim(1, "Ann")) << "not yet forgotten";
  age("bbs1", BoardPresence::kForgetAfterSeconds + 1);
  EXPECT_FALSE(b.claim(1, "Ann")) << "a dead host's caller logs in elsewhere";
  EXPECT_EQ(b.hosts(), (std::vector<std::string>{"bbs2"}));

  // bbs1 was only slow: it comes back with what it still holds.
  ASSERT_FALSE(a.claim(2, "Cy"));
  a.refresh();
  EXPECT_EQ(b.hosts(), (std::vector<std::string>{"bbs1", "bbs2"}));
  EXPECT_EQ(b.where("Cy")->host, "bbs1");
}

TEST_F(BoardPresenceTest, AHostWhoseConnectionEndsIsForgottenAtOnce) {
  BoardPresence a(uri_, "bbs1", 4), b(uri_, "bbs2", 4);
  a.join();
  b.join();
  ASSERT_FALSE(a.claim(1, "Ann"));
  ASSERT_TRUE(b.claim(1, "Ann"));
  // As when bbs1's process is killed: the server sees its connection end.
  host::PostgresDatabase db(uri_);
  db.run("SELECT pg_terminate_backend(pid) FROM pg_locks WHERE locktype = 'advisory' AND objsubid = 2 AND pid <> "
         "pg_backend_pid() AND objid = (hashtext('bbs1')::bigint & 4294967295)::oid",
         {}, "end bbs1's connection");
  EXPECT_FALSE(b.claim(1, "Ann")) << "no wait for the expiry";
  EXPECT_EQ(b.hosts(), (std::vector<std::string>{"bbs2"}));
  // bbs1 restarted: its name is free at once.
  BoardPresence again(uri_, "bbs1", 4);
  std::vector<std::string> waits;
  again.join([&](const std::string& line) { waits.push_back(line); });
  EXPECT_TRUE(waits.empty()) << waits.front();
}

TEST_F(BoardPresenceTest, TwoHostsSeatingOneAccountAtOnceNeverBothWin) {
  BoardPresence a(uri_, "bbs1", 64), b(uri_, "bbs2", 64);
  a.join();
  b.join();
  for (int round = 0; round < 50; ++round) {
    const std::string name = "Racer " + std::to_string(round);
    std::atomic<int> winners{0};
    std::thread left([&] { winners += a.claim(1 + round % 64, name) ? 0 : 1; });
    std::thread right([&] { winners += b.claim(1 + round % 64, name) ? 0 : 1; });
    left.join();
    right.join();
    EXPECT_EQ(winners.load(), 1) << name;
  }
}

TEST_F(BoardPresenceTest, AHostNameIsTakenWhileItsHostLivesAndFreeOnceItLeaves) {
  BoardPresence first(uri_, "bbs1", 4);
  first.join();
  first.leave();
  BoardPresence second(uri_, "bbs1", 4);
  second.join();  // at once: the first said goodbye
  // A host of the name whose machine stopped: its connection lingers on
  // the server, and its row is not refreshed. The newcomer waits for the
  // expiry, then ends the lingering connection and takes the name.
  BoardPresence third(uri_, "bbs1", 4);
  age("bbs1", BoardPresence::kForgetAfterSeconds - 1);
  std::vector<std::string> waits;
  third.join([&](const std::string& line) { waits.push_back(line); });
  ASSERT_FALSE(waits.empty()) << "it waited for the host of its name to be forgotten";
  EXPECT_EQ(waits.front().rfind("a host named bbs1 is on the board (heard from 29 s ago); waiting until it is gone", 0),
            0u)
      << waits.front();
  EXPECT_EQ(third.hosts(), (std::vector<std::string>{"bbs1"}));

  EXPECT_FALSE(host::host_name_problem("bbs-1.example_2").size());
  for (const char* bad : {"", "has space", "tab\there", "a@b"}) EXPECT_FALSE(host::host_name_problem(bad).empty()) << bad;
  EXPECT_FALSE(host::host_name_problem(std::string(64, 'x')).empty());
}

TEST_F(BoardPresenceTest, RequestsReachTheirHostAndAnswersComeBack) {
  BoardPresence a(uri_, "bbs1", 4), b(uri_, "bbs2", 4);
  a.join();
  b.join();
  BoardRequestInbox inbox_a(uri_, "bbs1"), inbox_b(uri_, "bbs2");
  inbox_a.listen();
  inbox_b.listen();
  std::atomic<bool> done{false};
  std::thread hosts([&] {
    while (!done) {
      for (const BoardRequest& request : inbox_a.take_requests()) inbox_a.answer(request, "ok\tbbs1 did " + request.line + "\n");
      for (const BoardRequest& request : inbox_b.take_requests()) inbox_b.answer(request, "ok\tbbs2 did " + request.line + "\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  BoardAsker asker(uri_);
  std::vector<host::HostAnswer> one = asker.ask("bbs2", "page\t1\thi", 5000);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].host, "bbs2");
  EXPECT_EQ(one[0].answer, "ok\tbbs2 did page\t1\thi\n");

  std::vector<host::HostAnswer> all = asker.ask("", "nodes", 5000);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].answer, "ok\tbbs1 did nodes\n");
  EXPECT_EQ(all[1].answer, "ok\tbbs2 did nodes\n");

  EXPECT_TRUE(asker.ask("bbs9", "nodes", 5000).empty());
  EXPECT_EQ(asker.alive(), (std::vector<std::string>{"bbs1", "bbs2"}));
  done = true;
  hosts.join();

  // A host that is alive but does not answer: nothing from it, in time.
  std::vector<host::HostAnswer> silent = asker.ask("bbs1", "nodes", 300);
  ASSERT_EQ(silent.size(), 1u);
  EXPECT_FALSE(silent[0].answer);
}

TEST_F(BoardPresenceTest, AnUnreachableDatabaseIsNamedWithoutItsPassword) {
  try {
    BoardPresence lost("postgresql://talvo:hunter22@127.0.0.1:1/board?connect_timeout=2", "bbs1", 4);
    FAIL() << "connected to nothing";
  } catch (const host::AccountError& error) {
    const std::string text = error.what();
    EXPECT_EQ(text.find("hunter22"), std::string::npos) << text;
    EXPECT_NE(text.find("postgresql://talvo:***@127.0.0.1:1/board"), std::string::npos) << text;
  }
}

TEST(PostgresUri, PasswordsAreNeverShown) {
  struct Case {
    const char* uri;
    const char* shown;
  };
  for (const Case& each : std::vector<Case>{
           {"postgresql://talvo:s3cret@db.example.org/board", "postgresql://talvo:***@db.example.org/board"},
           {"postgres://talvo@db/board?password=s3cret&sslmode=require",
            "postgres://talvo@db/board?password=***&sslmode=require"},
           {"postgresql://db/board", "postgresql://db/board"},
           {"postgresql://a:b@db1,c@db2/board", "postgresql://a:***@db2/board"},
       }) {
    EXPECT_EQ(host::uri_without_password(each.uri), each.shown) << each.uri;
  }
  EXPECT_TRUE(host::is_postgres_uri("postgresql://db/board"));
  EXPECT_TRUE(host::is_postgres_uri("postgres://db/board"));
  EXPECT_FALSE(host::is_postgres_uri("/var/lib/talvo/users.db"));
  EXPECT_FALSE(host::is_postgres_uri("postgresql.db"));
}

}  // namespace
