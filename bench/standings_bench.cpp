// The standings update at the player file's largest size, 1,725 records,
// the caller's record among them:
//
//   BM_StandingsUpdate/flush      the door's update: the exclusive lock,
//                                 the file read whole, the record placed in
//                                 memory, "player.dat" and "topten.lst" each
//                                 replaced through a temporary file flushed
//                                 to disk (game/standings.cpp's steps)
//   BM_StandingsUpdate/no_flush   the same without the flushes
//   BM_PerRecordBaseline/...      the per-record procedure of
//                                 per_record_baseline.h, with and without
//                                 flushing its files
//
// The files lie in a directory under build/bench, on the disk the build is
// on.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/per_record_baseline.h"
#include "game/atomic_file.h"
#include "game/data_lock.h"
#include "game/standings.h"
#include "game/top_ten.h"
#include "platform/unique_fd.h"

namespace {

namespace fs = std::filesystem;
using game::PlayerRecord;

constexpr int kRecords = 1725;

PlayerRecord record(const std::string& name, int32_t balance, int16_t hands) {
  PlayerRecord made;
  name.copy(made.name, PlayerRecord::kNameSize - 1);
  made.balance = balance;
  made.hands_played = hands;
  return made;
}

// A data directory whose player file holds 1,724 others and the caller.
class Fixture {
 public:
  Fixture() {
    fs::path base = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bench";
    fs::create_directories(base);
    directory_ = (base / ("standings." + std::to_string(getpid()))).string();
    fs::create_directories(directory_);
    config_.data_dir = directory_ + "/";
    caller_ = record("Bench Caller", 50000, 40);
    std::string players;
    for (int i = 0; i < kRecords - 1; ++i) {
      if (i == kRecords / 2) append(players, caller_);
      append(players, record("Player " + std::to_string(i), 100000 - 57 * i, static_cast<int16_t>(i % 300)));
    }
    std::ofstream(config_.path("player.dat"), std::ios::binary) << players;
  }
  ~Fixture() {
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }

  const game::DoorConfig& config() const { return config_; }
  // The caller's next record: a hand more, a balance that moves it.
  const PlayerRecord& next_caller() {
    ++caller_.hands_played;
    caller_.balance += caller_.hands_played % 2 == 0 ? 5 : -5;
    return caller_;
  }

 private:
  static void append(std::string& bytes, const PlayerRecord& record) {
    uint8_t encoded[PlayerRecord::kSize];
    record.encode(encoded);
    bytes.append(reinterpret_cast<const char*>(encoded), sizeof encoded);
  }

  std::string directory_;
  game::DoorConfig config_;
  PlayerRecord caller_;
};

// Replaces a file through a temporary one without flushing anything.
void replace_unflushed(const std::string& target, const std::string& temp, std::string_view contents) {
  platform::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (::write(fd.get(), contents.data(), contents.size()) != static_cast<ssize_t>(contents.size())) return;
  fd.reset();
  ::rename(temp.c_str(), target.c_str());
}

void BM_StandingsUpdate(benchmark::State& state, bool flush) {
  Fixture fixture;
  const game::DoorConfig& config = fixture.config();
  std::string error;
  for (auto _ : state) {
    const PlayerRecord& caller = fixture.next_caller();
    game::DataLock lock(config, game::DataLock::Mode::kExclusive);
    std::string stored;
    game::read_whole_file(config.path("player.dat"), true, stored, error);
    std::string next = game::merge_standings(stored, caller);
    if (flush) {
      game::replace_file(config.path("player.dat"), config.path("play.tmp"), next, error);
      game::store_top_ten(config, next, error);
    } else {
      replace_unflushed(config.path("player.dat"), config.path("play.tmp"), next);
      replace_unflushed(config.path("topten.lst"), config.path("topten.tmp"), game::top_ten_text(next));
    }
  }
  if (!error.empty()) state.SkipWithError(error.c_str());
}
BENCHMARK_CAPTURE(BM_StandingsUpdate, flush, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_StandingsUpdate, no_flush, false)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PerRecordBaseline(benchmark::State& state, bool flush) {
  Fixture fixture;
  for (auto _ : state) bench::per_record_save(fixture.config().data_dir, fixture.next_caller(), flush);
}
BENCHMARK_CAPTURE(BM_PerRecordBaseline, flush, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PerRecordBaseline, no_flush, false)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
