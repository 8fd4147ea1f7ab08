// How a visit's standings reach the player file however the visit ends,
// with another visit of the same name at the same time, with the lock held
// by another program, and with names planted in the data directory in place
// of the door's files. Every visit runs in-process (door_visit.h); the
// clock picks the cards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "game/data_lock.h"
#include "game/top_ten.h"
#include "platform/unique_fd.h"
#include "tests/support/door_visit.h"
#include "tests/support/opening.h"
#include "tests/support/temp_data_dir.h"
#include "tests/visit/game_visit.h"

namespace {

namespace fs = std::filesystem;
using namespace game_visit;
using testing_support::DoorVisit;
using testing_support::kMenuPromptPlain;
using testing_support::kPressEnterPlain;
using testing_support::pass_opening;
using testing_support::player;
using testing_support::TempDataDir;

const std::string kCaller = "Ann Example";
const std::string kDeckMissing = "\rThe card deck file talvo.dck is missing or incomplete!  Notify Sysop";

std::vector<std::string> pending_names(const TempDataDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().filename().string().starts_with("pending.")) names.push_back(entry.path().filename());
  }
  return names;
}

// The caller plays from the main menu: cards 2 and 5 with card three a 3 (a
// spread of 3 pays twice the bet of 5), then the answers of each case.
struct Ending {
  const char* what;
  std::vector<std::string> answers;  // after P
  // The caller's record afterwards, and the last text the caller got.
  Row stored;
  std::string last_text;
};

class Endings : public testing::Test {
 protected:
  void SetUp() override {
    dir_.write_basics();
    dir_.write_players({player(kCaller, 100, 4)});
  }
  TempDataDir dir_;
};

TEST_F(Endings, EveryEndingAfterAHandStoresTheStandingsAndShowsNothingMore) {
  const Row played{kCaller, 110, 5};
  const Row untouched{kCaller, 100, 4};
  const std::vector<Ending> endings = {
      {"hang-up at the first bet prompt, before any hand", {}, untouched, kBetPromptPlain},
      {"hang-up at the after-hand menu", {"B"}, played, kMenuPromptPlain},
      {"hang-up at the next bet prompt", {"B", "P"}, played, kBetPromptPlain},
      {"hang-up at the raise prompt", {"B", "P", "R"}, played, "\rEnter your raise " + kCaller},
      {"hang-up in the help pager", {"B", "P", "H"}, played, kPressEnterPlain},
      {"hang-up at the status pause", {"B", "T"}, played, kPressEnterPlain},
      {"hang-up after a skip", {"B", "P", "S"}, played, kMenuPromptPlain},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.what);
    dir_.write_players({player(kCaller, 100, 4)});
    DoorVisit visit({.args = {"talvo", dir_.prefix()}});
    pass_opening(visit);
    visit.type("P");
    visit.clock().push(deal(card(2), card(5)));
    visit.clock().push(third(card(3)));
    visit.clock().push(deal(card(7), card(12)));  // the next hand, where there is one
    for (const std::string& answer : ending.answers) visit.type(answer);
    EXPECT_EQ(visit.run(), 0);
    EXPECT_EQ(rows(dir_.read_players()), std::vector<Row>{ending.stored});
    EXPECT_EQ(visit.texts().back(), ending.last_text);
    EXPECT_TRUE(pending_names(dir_).empty());
  }
}

TEST_F(Endings, ADeckThatFailsDuringTheVisitStoresTheHandsPlayed) {
  // The deck holds cards 0 to 19 only: the first hand is played, the second
  // one's cards are missing.
  std::vector<testing_support::Card> deck = testing_support::standard_deck();
  deck.resize(20);
  dir_.write_deck(deck);
  DoorVisit visit({.args = {"talvo", dir_.prefix()}});
  pass_opening(visit);
  visit.clock().push(deal(card(2), card(5)));
  visit.clock().push(third(card(3)));
  visit.clock().push(deal(card(12), card(14)));
  for (const char* answer : {"P", "B", "P"}) visit.type(answer);
  EXPECT_EQ(visit.run(), 0);
  EXPECT_EQ(rows(dir_.read_players()), (std::vector<Row>{{kCaller, 110, 5}}));
  EXPECT_EQ(visit.texts().back(), kDeckMissing);
  // The list follows the player file, though it is not shown.
  EXPECT_EQ(dir_.read_file("topten.lst"), game::top_ten_text(dir_.read_file("player.dat")));
}

// Finding the numbers of two visits of one account on two nodes: both count.
TEST_F(Endings, TwoVisitsOfOneNameAtOnceBothCount) {
  dir_.write_players({player(kCaller, 490, 2)});
  DoorVisit first({.args = {"talvo", dir_.prefix()}});
  DoorVisit second({.args = {"talvo", dir_.prefix()}});
  for (DoorVisit* visit : {&first, &second}) {
    pass_opening(*visit);
    visit->start();
    testing_support::wait_for_menu(*visit);  // both loaded 490/2
  }
  // The first wins 10 and loses 5 twice: three hands, and leaves with E ...
  first.clock().push(deal(card(2), card(5)));
  first.clock().push(third(card(3)));
  first.clock().push(deal(card(2), card(5)));
  first.clock().push(third(card(9)));
  first.clock().push(deal(card(2), card(5)));
  first.clock().push(third(card(10)));
  for (const char* answer : {"P", "B", "P", "B", "P", "B", "E"}) first.type(answer);
  ASSERT_EQ(first.finish(), 0);
  EXPECT_EQ(rows(dir_.read_players()), (std::vector<Row>{{kCaller, 490, 5}}));
  // ... and the second, which loaded 490/2, loses one hand of 5 and hangs up.
  second.clock().push(deal(card(2), card(5)));
  second.clock().push(third(card(9)));
  for (const char* answer : {"P", "B"}) second.type(answer);
  ASSERT_EQ(second.finish(), 0);
  EXPECT_EQ(rows(dir_.read_players()), (std::vector<Row>{{kCaller, 485, 6}}));
}

// Another program holds the lock (here the test, through a descriptor of
// its own): the door waits 30 s by its clock, says so, keeps the visit, and
// the next save stores it.
TEST_F(Endings, ALockHeldElsewhereIsWaitedForBoundedAndTheVisitIsStoredLater) {
  const std::string old_players = testing_support::encode_players({player(kCaller, 100, 4)});
  platform::UniqueFd holder(::open(dir_.file_path("talvo.lck").c_str(), O_RDWR | O_CREAT, 0600));
  struct flock exclusive {};
  exclusive.l_type = F_WRLCK;
  exclusive.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(holder.get(), F_OFD_SETLK, &exclusive), 0);

  DoorVisit visit({.args = {"talvo", dir_.prefix()}});
  pass_opening(visit);
  visit.clock().push(deal(card(2), card(5)));
  visit.clock().push(third(card(3)));
  // The shared lock of the start is only read-locked out by a writer: the
  // door's clock runs fast, so each of its waits ends at once.
  visit.clock().set_monotonic_step(5000);
  for (const char* answer : {"P", "B", "E"}) visit.type(answer);
  testing::internal::CaptureStderr();
  ASSERT_EQ(visit.run(), 0);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("talvo: reading the player file without the lock: waited 30 s for the lock " +
                      dir_.file_path("talvo.lck") + ", which another program holds"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("talvo: saving the standings: waited 30 s for the lock " + dir_.file_path("talvo.lck") +
                      ", which another program holds; the visit is kept in " + dir_.prefix() + "pending."),
            std::string::npos)
      << said;
  EXPECT_EQ(dir_.read_file("player.dat"), old_players);
  EXPECT_EQ(pending_names(dir_).size(), 1u);
  // The caller saw the list as it stood (none), after the usual question.
  const Texts texts = visit.texts();
  EXPECT_EQ(Texts(texts.end() - 4, texts.end()),
            (Texts{leaving_plain(kCaller), kTopTenHeaderPlain, kNoOnePlain, kPressEnterPlain}));

  holder.reset();
  ASSERT_EQ(visit_with_one_hand(dir_.prefix(), "Bob", card(9)), 0);
  EXPECT_EQ(rows(dir_.read_players()), (std::vector<Row>{{"Bob", 495, 1}, {kCaller, 110, 5}}));
  EXPECT_TRUE(pending_names(dir_).empty());
}

// --- Names planted in place of the door's files ------------------------------

struct Plant {
  const char* what;
  // Plants at `at`; `outside` is a file of someone else's outside the data
  // directory.
  std::function<void(const std::string& at, const std::string& outside)> plant;
};

const std::vector<Plant>& plants() {
  static const std::vector<Plant> all = {
      {"a symlink to a file outside", [](const std::string& at, const std::string& outside) { fs::create_symlink(outside, at); }},
      {"a dangling symlink", [](const std::string& at, const std::string& outside) { fs::create_symlink(outside + ".none", at); }},
      {"a symlink to /dev/null", [](const std::string& at, const std::string&) { fs::create_symlink("/dev/null", at); }},
      {"a FIFO", [](const std::string& at, const std::string&) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }},
      {"a directory", [](const std::string& at, const std::string&) { fs::create_directory(at); }},
      {"a device", [](const std::string& at, const std::string&) {
         if (::mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) fs::create_symlink("/dev/zero", at);
       }},
  };
  return all;
}

struct PlantedName {
  const char* name;
  // The visit is stored at once; otherwise by the next save, once the
  // planted name is gone.
  bool stored_at_once;
};

TEST(PlantedNames, AreLeftAloneAndTheOutsideIsNeverTouchedWhileTheStandingsAreStored) {
  const std::vector<PlantedName> names = {
      {"play.tmp", true}, {"topten.tmp", true}, {"topten.lst", true}, {"talvo.lck", false}, {"player.dat", false},
  };
  for (const PlantedName& name : names) {
    for (const Plant& plant : plants()) {
      SCOPED_TRACE(std::string(plant.what) + " at " + name.name);
      TempDataDir dir;
      dir.write_basics();
      TempDataDir elsewhere;
      const std::string outside = elsewhere.file_path("private");
      elsewhere.write_file("private", "the sysop's own file");
      ::chmod(outside.c_str(), 0600);
      plant.plant(dir.file_path(name.name), outside);
      const fs::file_type planted_type = fs::symlink_status(dir.file_path(name.name)).type();

      testing::internal::CaptureStderr();
      EXPECT_EQ(visit_with_one_hand(dir.prefix(), kCaller, card(3)), 0);
      const std::string said = testing::internal::GetCapturedStderr();
      EXPECT_NE(said.find(dir.file_path(name.name) + " is "), std::string::npos) << said;
      EXPECT_NE(said.find("not a regular file: left alone"), std::string::npos) << said;

      EXPECT_EQ(elsewhere.read_file("private"), "the sysop's own file");
      EXPECT_EQ(fs::status(outside).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_EQ(fs::symlink_status(dir.file_path(name.name)).type(), planted_type);
      const std::vector<Row> stored = {{kCaller, 510, 1}};
      if (name.stored_at_once) {
        EXPECT_EQ(rows(dir.read_players()), stored);
        EXPECT_TRUE(pending_names(dir).empty());
        continue;
      }
      EXPECT_EQ(pending_names(dir).size(), 1u);
      // The sysop takes the planted name away; the next save stores the
      // visit with its own.
      fs::remove(dir.file_path(name.name));
      EXPECT_EQ(visit_with_one_hand(dir.prefix(), "Bob", card(9)), 0);
      EXPECT_EQ(rows(dir.read_players()), (std::vector<Row>{{kCaller, 510, 1}, {"Bob", 495, 1}}));
      EXPECT_TRUE(pending_names(dir).empty());
    }
  }
}

// The lock file is created without access for other users; one of the
// door's own that others could open loses that access.
TEST(PlantedNames, TheLockFileIsKeptFromOtherUsers) {
  TempDataDir dir;
  ::chmod(dir.path().c_str(), 0755);
  game::DoorConfig config{.password = "x", .data_dir = dir.prefix()};
  { game::DataLock lock(config, game::DataLock::Mode::kExclusive); }
  EXPECT_EQ(fs::status(dir.file_path("talvo.lck")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  fs::remove(dir.file_path("talvo.lck"));
  ::chmod(dir.path().c_str(), 0775);  // shared with the directory's group
  { game::DataLock lock(config, game::DataLock::Mode::kShared); }
  EXPECT_EQ(fs::status(dir.file_path("talvo.lck")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write);
  ::chmod(dir.file_path("talvo.lck").c_str(), 0644);
  { game::DataLock lock(config, game::DataLock::Mode::kShared); }
  EXPECT_EQ(fs::status(dir.file_path("talvo.lck")).permissions() & fs::perms::others_all, fs::perms::none);
}

}  // namespace
