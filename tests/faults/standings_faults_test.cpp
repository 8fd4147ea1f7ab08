// The standings update under faults, with real door processes under the
// host's door management (DoorHost):
//
//   - a door killed with SIGKILL at random moments of its update, hundreds
//     of times, while pending records of another caller's visits wait to be
//     taken in by it: "player.dat" always holds whole records, either the
//     standings before that update or exactly the standings after it (with
//     every waiting visit taken in once), never a mix; the top-ten list is
//     whole; the next save starts clean; and at the end every waiting visit
//     counts exactly once;
//   - a program stopped while it holds the lock (a door stopped in its
//     save, a local user's read lock): the save waits 30 s, says so in the
//     log, keeps the visit, and the next save stores it;
//   - a full disk (a file-size limit, and where mounting works a small
//     tmpfs) and a read-only data directory during the save: the old
//     standings survive and the door ends with 0.
//
// Every visit is driven by its prompts: ENTER at each press-ENTER prompt, P
// at the menu until a hand is settled, B at the bet prompt, then E.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "game/atomic_file.h"
#include "game/pending_visits.h"
#include "game/records.h"
#include "game/standings.h"
#include "game/top_ten.h"
#include "host/log/log.h"
#include "tests/support/door_fleet.h"
#include "tests/support/temp_data_dir.h"

namespace {

using testing_support::DoorFleet;
using testing_support::TempDataDir;

const std::string kCaller = "Fleet Caller 0";  // the fleet's caller on node 0
const std::string kMenuPrompt = "\r      <P>lay   <T>op Ten   <E>xit   > ";
const std::string kBetPrompt = "\r   <B>et  <R>aise  <S>kip  <H>elp  > ";
const std::string kSettled = "\r        Card three is ";
const std::string kSaveBegins = "\rDid you make the top ten ";
const std::string kListHeader = "\r   Player Name                   Number of Hands            Balance";

// A player file of `count` other players in standings order.
std::vector<game::PlayerRecord> other_players(int count) {
  std::vector<game::PlayerRecord> records;
  for (int i = 0; i < count; ++i) {
    records.push_back(testing_support::player("Player " + std::to_string(1000 + i), 100000 - 97 * i,
                                              static_cast<int16_t>(1 + i % 50)));
  }
  return records;
}

// The caller's record in a player file, or none; `copies` counts them.
std::optional<game::PlayerRecord> caller_record(const std::string& file, int& copies) {
  std::optional<game::PlayerRecord> found;
  copies = 0;
  for (size_t at = 0; at + game::PlayerRecord::kSize <= file.size(); at += game::PlayerRecord::kSize) {
    auto record = game::PlayerRecord::decode(reinterpret_cast<const uint8_t*>(file.data() + at));
    if (game::equal_folded(record.name_text(), kCaller)) {
      ++copies;
      found = record;
    }
  }
  return found;
}

// A visit of another caller that could not be stored: one hand, one dollar.
const game::Visit kWaitingVisit{testing_support::player("Waiting Caller", 1000, 0),
                                testing_support::player("Waiting Caller", 1001, 1)};

// Keeps one more waiting visit as a pending record.
void keep_waiting_visit(const TempDataDir& dir) {
  std::string error;
  ASSERT_FALSE(game::keep_pending_visit({.password = "", .data_dir = dir.prefix()}, kWaitingVisit, error).empty())
      << error;
}

// How many pending records the next save takes in, given the player file as
// it stands: those not marked, and those marked for some other file.
int waiting_visits(const TempDataDir& dir, const std::string& player_file) {
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(game::player_file_hash(player_file)));
  int waiting = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename();
    if (!name.starts_with("pending.")) continue;
    waiting += name.size() == 14 || !name.ends_with(hash);
  }
  return waiting;
}

// One visit of node 0 that plays a hand and leaves through E. The hooks
// are called on the loop's thread: at the after-hand menu just before E,
// and when the save begins.
struct SavingVisit {
  std::function<void()> before_leaving = [] {};
  std::function<void()> save_begins = [] {};
  uint64_t save_began_ns = 0;
  uint64_t list_shown_ns = 0;

  void attach(DoorFleet& fleet) {
    bool settled = false;
    bool left = false;
    fleet.on_text = [&, settled, left](uint16_t node, std::string_view text) mutable {
      if (text == kBetPrompt) {
        fleet.type(node, "B");
      } else if (text.starts_with(kSettled)) {
        settled = true;
      } else if (text == kMenuPrompt && !left) {
        if (settled) {
          before_leaving();
          left = true;
          fleet.type(node, "E");
        } else {
          fleet.type(node, "P");
        }
      } else if (text.starts_with(kSaveBegins)) {
        save_began_ns = uv_hrtime();
        save_begins();
      } else if (text == kListHeader && save_began_ns != 0 && list_shown_ns == 0) {
        list_shown_ns = uv_hrtime();
      }
    };
  }
};

int run_visit(DoorFleet& fleet, SavingVisit& visit, std::vector<std::string> argv = {}, int limit_ms = 30000) {
  visit.attach(fleet);
  fleet.start(0, std::move(argv));
  fleet.run_until([&] { return fleet.exit_code(0).has_value(); }, limit_ms);
  return *fleet.exit_code(0);
}

class StandingsFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write_basics();
    dir.write_players(other_players(1000));
  }

  TempDataDir dir;
};

TEST_F(StandingsFaults, AKillDuringTheUpdateLeavesTheStandingsBeforeOrAfterIt) {
  DoorFleet fleet({.nodes = 1, .data_dir = dir.prefix()});
  // How long a save takes here, from its first text to the list: the kills
  // fall anywhere within the quickest of a few saves.
  uint64_t quickest_save_ns = UINT64_MAX;
  int kept = 0;
  for (int i = 0; i < 5; ++i) {
    keep_waiting_visit(dir);
    ++kept;
    SavingVisit visit;
    ASSERT_EQ(run_visit(fleet, visit), 0);
    quickest_save_ns = std::min(quickest_save_ns, visit.list_shown_ns - visit.save_began_ns);
  }
  const int64_t window_us = static_cast<int64_t>(quickest_save_ns / 1000) + 100;

  std::mt19937 random(20261222);
  std::uniform_int_distribution<int64_t> moment_us(0, window_us);
  constexpr int kKills = 300;
  int before = 0, after = 0, finished = 0;
  for (int kill_number = 0; kill_number < kKills; ++kill_number) {
    SCOPED_TRACE("kill " + std::to_string(kill_number) + " of " + std::to_string(kKills));
    keep_waiting_visit(dir);
    ++kept;
    const std::string players_before = dir.read_file("player.dat");
    const std::string list_before = dir.read_file("topten.lst");
    std::string players_taken_in = players_before;
    for (int i = waiting_visits(dir, players_before); i > 0; --i) {
      players_taken_in = game::apply_visit(players_taken_in, kWaitingVisit);
    }
    int copies = 0;
    const auto record_before = caller_record(players_before, copies);

    int pid = -1;
    std::thread killer;
    SavingVisit visit;
    const int64_t delay_us = moment_us(random);
    visit.before_leaving = [&] { pid = fleet.door_pid(0); };
    visit.save_begins = [&] {
      killer = std::thread([pid, delay_us] {
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
        kill(pid, SIGKILL);
      });
    };
    const int exit_code = run_visit(fleet, visit);
    if (killer.joinable()) killer.join();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(exit_code == 0 || exit_code == 128 + SIGKILL) << exit_code;

    const std::string players_after = dir.read_file("player.dat");
    const std::string list_after = dir.read_file("topten.lst");
    if (players_after == players_before) {
      ++before;
      EXPECT_EQ(list_after, list_before) << "the list moved on without the player file";
    } else {
      ++after;
      const auto record = caller_record(players_after, copies);
      ASSERT_TRUE(record.has_value());
      EXPECT_EQ(copies, 1);
      EXPECT_EQ(record->hands_played, (record_before ? record_before->hands_played : 0) + 1);
      EXPECT_EQ(players_after, game::merge_standings(players_taken_in, *record)) << "a mix of two standings";
      EXPECT_TRUE(list_after == list_before || list_after == game::top_ten_text(players_after))
          << "the top-ten list is not whole";
    }
    finished += exit_code == 0;
  }
  // A save with no kill after all of them starts clean and ends clean.
  SavingVisit last;
  std::string players_taken_in = dir.read_file("player.dat");
  for (int i = waiting_visits(dir, players_taken_in); i > 0; --i) {
    players_taken_in = game::apply_visit(players_taken_in, kWaitingVisit);
  }
  ASSERT_EQ(run_visit(fleet, last), 0);
  int copies = 0;
  const auto record = caller_record(dir.read_file("player.dat"), copies);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(dir.read_file("player.dat"), game::merge_standings(players_taken_in, *record));
  EXPECT_EQ(dir.read_file("topten.lst"), game::top_ten_text(dir.read_file("player.dat")));
  EXPECT_FALSE(dir.exists("play.tmp"));
  // Every waiting visit counted once: none lost, none twice.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("pending.")) << entry.path();
  }
  const std::string players_after = dir.read_file("player.dat");
  std::optional<game::PlayerRecord> waiting;
  for (size_t at = 0; at + game::PlayerRecord::kSize <= players_after.size(); at += game::PlayerRecord::kSize) {
    auto stored = game::PlayerRecord::decode(reinterpret_cast<const uint8_t*>(players_after.data() + at));
    if (stored.name_text() == "Waiting Caller") waiting = stored;
  }
  ASSERT_TRUE(waiting.has_value());
  EXPECT_EQ(waiting->hands_played, kept);
  EXPECT_EQ(waiting->balance, 1000 + kept);
  std::cout << "faults: " << kKills << " kills within " << window_us << " us of a save's start: " << before
            << " left the standings before the update, " << after << " after it (" << finished
            << " doors finished before the kill)\n";
}

// A small tmpfs mounted on a fresh directory for the test's lifetime
// (mounting needs the privilege; mounted() says whether it worked).
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const char* size) {
    char pattern[] = "/tmp/tvd.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    path_ = pattern;
    mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    if (!path_.empty()) rmdir(path_.c_str());
  }
  bool mounted() const { return mounted_; }
  std::string prefix() const { return path_ + "/"; }

 private:
  std::string path_;
  bool mounted_ = false;
};

TEST_F(StandingsFaults, ARealFullDiskDuringTheSaveKeepsTheOldStandings) {
  SmallFileSystem disk("48k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  for (const char* name : {"talvo.cfg", "talvo.dck", "player.dat"}) {
    std::filesystem::copy_file(dir.file_path(name), disk.prefix() + name);
  }
  const std::string players_before = dir.read_file("player.dat");
  DoorFleet fleet({.nodes = 1, .data_dir = disk.prefix()});
  SavingVisit visit;
  EXPECT_EQ(run_visit(fleet, visit, {DoorFleet::program("talvo"), disk.prefix()}), 0);
  std::string players_after;
  std::string error;
  ASSERT_TRUE(game::read_whole_file(disk.prefix() + "player.dat", false, players_after, error)) << error;
  EXPECT_EQ(players_after, players_before);
  EXPECT_FALSE(std::filesystem::exists(disk.prefix() + "play.tmp"));
  EXPECT_NE(visit.list_shown_ns, 0u) << "the caller was not shown the list as it stands";
}

// The door as a user who cannot write where root could: under root the
// door runs as nobody, so that a directory's permissions bind it.
std::vector<std::string> door_unprivileged(const std::string& data_dir) {
  std::vector<std::string> argv;
  if (geteuid() == 0) argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  argv.push_back(DoorFleet::program("talvo"));
  argv.push_back(data_dir);
  return argv;
}

TEST_F(StandingsFaults, AFileSizeLimitDuringTheSaveKeepsTheOldStandings) {
  const std::string players_before = dir.read_file("player.dat");
  DoorFleet fleet({.nodes = 1, .data_dir = dir.prefix()});
  SavingVisit visit;
  // Room for the files as they are, not for the new player file.
  const std::string limit = std::to_string(players_before.size() / 2);
  EXPECT_EQ(run_visit(fleet, visit, {DoorFleet::program("file_limit"), limit, DoorFleet::program("talvo"), dir.prefix()}),
            0);
  EXPECT_EQ(dir.read_file("player.dat"), players_before);
  EXPECT_FALSE(dir.exists("play.tmp"));
  EXPECT_NE(visit.list_shown_ns, 0u) << "the caller was not shown the list as it stands";
}

TEST_F(StandingsFaults, AReadOnlyDataDirectoryDuringTheSaveKeepsTheOldStandings) {
  if (geteuid() == 0 && access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "root, and no setpriv to drop it";
  const std::string players_before = dir.read_file("player.dat");
  DoorFleet fleet({.nodes = 1, .data_dir = dir.prefix()});
  chmod(dir.path().c_str(), 0777);  // the door (perhaps as nobody) reads, locks and creates
  for (const char* name : {"player.dat", "talvo.cfg", "talvo.dck"}) chmod(dir.file_path(name).c_str(), 0644);
  SavingVisit visit;
  // The directory turns read-only after the visit has begun, just before E.
  visit.before_leaving = [&] { chmod(dir.path().c_str(), 0555); };
  EXPECT_EQ(run_visit(fleet, visit, door_unprivileged(dir.prefix())), 0);
  chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(dir.read_file("player.dat"), players_before);
  EXPECT_FALSE(dir.exists("play.tmp"));
  EXPECT_NE(visit.list_shown_ns, 0u) << "the caller was not shown the list as it stands";
}

// A process that takes the lock of `lock_path` (F_WRLCK or F_RDLCK) and
// stops itself while it holds it, as a door stopped in the middle of its
// save would. start() returns once it has stopped; end() (or the end of
// the object, also on a failed assertion) kills and reaps it.
class StoppedLockHolder {
 public:
  StoppedLockHolder() = default;
  StoppedLockHolder(const StoppedLockHolder&) = delete;
  StoppedLockHolder& operator=(const StoppedLockHolder&) = delete;
  ~StoppedLockHolder() { end(); }

  bool started() const { return pid_ > 0; }
  bool start(const std::string& lock_path, short lock_type) {
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
      struct flock request {};
      request.l_type = lock_type;
      request.l_whence = SEEK_SET;
      if (fd < 0 || fcntl(fd, F_OFD_SETLK, &request) != 0) _exit(1);
      raise(SIGSTOP);
      _exit(0);
    }
    if (pid_ < 0) return false;
    int status = 0;
    const pid_t changed = waitpid(pid_, &status, WUNTRACED);
    if (changed != pid_) {
      end();
    } else if (!WIFSTOPPED(status)) {
      pid_ = -1;  // it ended, and is reaped
    }
    return started();
  }
  void end() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// The save of a visit waits for a stopped holder of the lock, bounded; the
// next visit of the same caller stores both.
void save_past_a_stopped_lock_holder(TempDataDir& dir, short lock_type, bool from_the_start) {
  TempDataDir log_dir;
  std::string error;
  ASSERT_TRUE(host::open_log(log_dir.file_path("host.log"), error)) << error;
  DoorFleet fleet({.nodes = 1, .data_dir = dir.prefix()});
  const std::string players_before = dir.read_file("player.dat");
  StoppedLockHolder holder;
  if (from_the_start) holder.start(dir.file_path("talvo.lck"), lock_type);
  SavingVisit visit;
  visit.before_leaving = [&] {
    if (!holder.started()) holder.start(dir.file_path("talvo.lck"), lock_type);
  };
  EXPECT_EQ(run_visit(fleet, visit, {}, 120000), 0);
  ASSERT_TRUE(holder.started());
  const std::string log = log_dir.read_file("host.log");
  EXPECT_NE(log.find("node 1: door: talvo: saving the standings: waited 30 s for the lock " +
                     dir.file_path("talvo.lck") + ", which another program holds; the visit is kept in " +
                     dir.prefix() + "pending."),
            std::string::npos)
      << log;
  EXPECT_NE(visit.list_shown_ns, 0u) << "the caller was not shown the list as it stands";
  EXPECT_EQ(dir.read_file("player.dat"), players_before);

  holder.end();
  SavingVisit next;
  ASSERT_EQ(run_visit(fleet, next), 0);
  int copies = 0;
  const auto record = caller_record(dir.read_file("player.dat"), copies);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(copies, 1);
  EXPECT_EQ(record->hands_played, 2) << "both visits count";
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("pending.")) << entry.path();
  }
}

TEST_F(StandingsFaults, ADoorStoppedInItsSaveHoldsUpTheNextSaveBoundedAndItsVisitIsStoredLater) {
  save_past_a_stopped_lock_holder(dir, F_WRLCK, false);
}

TEST_F(StandingsFaults, AReadLockHeldByAStoppedProgramHoldsUpTheSaveBoundedAndTheVisitIsStoredLater) {
  save_past_a_stopped_lock_holder(dir, F_RDLCK, true);
}

}  // namespace
