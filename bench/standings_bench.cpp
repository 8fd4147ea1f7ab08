// The standings save beside the disk's floor, at 10, 1,725, 100,000 and
// 1,000,000 records, the caller's record among them:
//
//   BM_StandingsSave/N       the door's save: the data directory held
//                            open, the exclusive lock and
//                            game::store_standings, the function the door
//                            itself calls (pending visits looked for, the
//                            player file read, the visit applied,
//                            "player.dat" and, when the list changes,
//                            "topten.lst" replaced crash-safe)
//   BM_DiskFloor/N           the floor: the same bytes read (one read of the
//                            file's size), written to a temporary file,
//                            flushed, renamed, the directory flushed
//   BM_DiskFloorWithList/10  the same with a second file of a list's size
//                            written, flushed and renamed beside it (one
//                            directory flush): the floor of a save that
//                            changes the top ten, as every save of a file
//                            of ten records does
//   BM_PerRecordBaseline/... the per-record procedure of
//                            per_record_baseline.h at 1,725 records, with
//                            and without flushing its files
//
// A save hands the files it replaced to its caller, as the door holds them
// until its visit ends; closing them frees their blocks, and the disk then
// discards them. Between two iterations of every benchmark here, untimed,
// they are closed and the disk then rests for a millisecond, as saves of
// different visits are far apart: the discards slow down neither the next
// save nor the next benchmark, and the floor and the save are timed alike,
// each after a rest.
//
// Each BM_StandingsSave run ends with one more save whose peak memory is
// measured (the resident high-water mark reset through
// /proc/self/clear_refs before it): the counters peak_kib and file_kib.
// The files lie in a directory under build/bench, on the disk the build is
// on.
//
// On a board of several machines the data directory is on a shared
// volume. With CLUSTER_VOLUME_DIR naming a directory on such a mount (set
// by tests/cluster/board_cluster.py's `run`, from bench/run), two more
// benchmarks time the same there:
//
//   BM_VolumeSave/N          the door's save, as BM_StandingsSave, on the
//                            volume
//   BM_VolumeFloor/N         the volume's floor: the lock file locked
//                            (the same open-file-description lock the
//                            door takes), then BM_DiskFloor's read, write,
//                            flush, rename and directory flush, all
//                            through the mount
//   BM_VolumeFloorWithList/10  the same with the list file beside it, as
//                            BM_DiskFloorWithList
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/per_record_baseline.h"
#include "bench/proc_status.h"
#include "game/data_files.h"
#include "game/data_lock.h"
#include "game/standings.h"
#include "platform/unique_fd.h"

namespace {

namespace fs = std::filesystem;
using game::PlayerRecord;

PlayerRecord record(const std::string& name, int32_t balance, int16_t hands) {
  PlayerRecord made;
  name.copy(made.name, PlayerRecord::kNameSize - 1);
  made.balance = balance;
  made.hands_played = hands;
  return made;
}

// The pause between two iterations, untimed: the files the save replaced
// are closed, as at the end of the door's visit, then the disk rests a
// while. Without the rest a benchmark's iterations follow one another
// within microseconds, a state in which the virtual disk and its processor
// answer faster than after any pause, and which no save of a visit ever
// runs in; a floor timed so would be measured in another state than the
// save, whose closes take that time.
constexpr int kRestUs = 1000;
void rest_between_iterations(benchmark::State& state, std::vector<platform::UniqueFd>* replaced = nullptr) {
  state.PauseTiming();
  if (replaced != nullptr) replaced->clear();
  ::usleep(kRestUs);
  state.ResumeTiming();
}

// A data directory whose player file holds `records` records, the caller's
// in the middle.
class Fixture {
 public:
  // In `base`, by default build/bench.
  explicit Fixture(long records, fs::path base = {}) {
    if (base.empty()) base = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bench";
    fs::create_directories(base);
    directory_ = (base / ("standings." + std::to_string(getpid()) + "." + std::to_string(records))).string();
    fs::create_directories(directory_);
    config_.data_dir = directory_ + "/";
    caller_ = record("Bench Caller", 50000, 40);
    std::string players;
    players.reserve(static_cast<size_t>(records) * PlayerRecord::kSize);
    for (long i = 0; i < records - 1; ++i) {
      if (i == records / 2) append(players, caller_);
      append(players, record("Player " + std::to_string(i), static_cast<int32_t>(100000 - 57 * (i % 4000)),
                             static_cast<int16_t>(i % 300)));
    }
    if (records == 1) append(players, caller_);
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
  // The caller's next visit: from the record as stored to the next one.
  game::Visit next_visit() {
    const PlayerRecord loaded = caller_;
    return {loaded, next_caller()};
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

// One save as the door makes it (the data directory held open, the lock
// taken through it, game::store_standings); false with `error` set when it
// failed. The files it replaced go to `replaced`, as the door holds them
// until its visit ends.
bool save(const game::DoorConfig& config, const game::Visit& visit, std::string& error,
          std::vector<platform::UniqueFd>& replaced) {
  const game::DataDirectory directory(config.path(game::DataLock::kFileName));
  game::DataLock lock(config, game::DataLock::Mode::kExclusive, game::DataLock::kMostWaitMs, nullptr, directory.fd());
  if (!lock.held()) {
    error = lock.error();
    return false;
  }
  return game::store_standings(config, &visit, error, &replaced, directory.fd());
}

void standings_save(benchmark::State& state, const fs::path& base) {
  Fixture fixture(state.range(0), base);
  const game::DoorConfig& config = fixture.config();
  std::string error;
  std::vector<platform::UniqueFd> replaced;
  for (auto _ : state) {
    if (!save(config, fixture.next_visit(), error, replaced)) break;
    // A door saves once a visit: the files a save replaced have long been
    // let go when the next visit saves.
    rest_between_iterations(state, &replaced);
  }
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  // The peak of one more save, above what the process held before it: the
  // allocator first gives back what earlier saves left free, so that their
  // pages do not hide this save's.
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before_kib = bench::status_kib("self", "VmRSS:");
  save(config, fixture.next_visit(), error, replaced);
  state.counters["peak_kib"] = static_cast<double>(bench::status_kib("self", "VmHWM:") - before_kib);
  state.counters["file_kib"] = static_cast<double>(fs::file_size(config.path("player.dat"))) / 1024.0;
}

void BM_StandingsSave(benchmark::State& state) { standings_save(state, {}); }

// The same bytes read, written to a temporary file, flushed, renamed, and
// the directory flushed: the system calls no crash-safe replacement can do
// without, each once.
bool disk_floor(const game::DoorConfig& config, std::string_view list, std::string& error) {
  std::string bytes;
  {
    platform::UniqueFd fd(::open(config.path("player.dat").c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0) {
      error = "opening " + config.path("player.dat") + " failed";
      return false;
    }
    bytes.resize(static_cast<size_t>(info.st_size));
    if (::read(fd.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      error = "reading " + config.path("player.dat") + " failed";
      return false;
    }
  }
  struct Written {
    std::string temp, target;
    std::string_view bytes;
  };
  std::vector<Written> files = {{config.path("floor.tmp"), config.path("floor.dat"), bytes}};
  if (!list.empty()) files.push_back({config.path("floor_list.tmp"), config.path("floor_list.lst"), list});
  std::vector<platform::UniqueFd> fds;
  for (const Written& file : files) {
    fds.emplace_back(::open(file.temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fds.back().valid() ||
        ::write(fds.back().get(), file.bytes.data(), file.bytes.size()) != static_cast<ssize_t>(file.bytes.size())) {
      error = "writing " + file.temp + " failed";
      return false;
    }
  }
  for (platform::UniqueFd& fd : fds) {
    if (::fsync(fd.get()) != 0) {
      error = "flushing failed";
      return false;
    }
    fd.reset();
  }
  for (const Written& file : files) {
    if (::rename(file.temp.c_str(), file.target.c_str()) != 0) {
      error = "renaming " + file.temp + " failed";
      return false;
    }
  }
  platform::UniqueFd directory(::open(config.data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return directory.valid() && ::fsync(directory.get()) == 0;
}

void BM_DiskFloor(benchmark::State& state) {
  Fixture fixture(state.range(0));
  std::string error;
  for (auto _ : state) {
    if (!disk_floor(fixture.config(), {}, error)) break;
    rest_between_iterations(state);
  }
  if (!error.empty()) state.SkipWithError(error.c_str());
}

void BM_DiskFloorWithList(benchmark::State& state) {
  Fixture fixture(state.range(0));
  std::string list(660, 'l');  // ten entries of the list
  std::string error;
  for (auto _ : state) {
    ++list[state.iterations() % list.size()];
    if (!disk_floor(fixture.config(), list, error)) break;
    rest_between_iterations(state);
  }
  if (!error.empty()) state.SkipWithError(error.c_str());
}

void record_counts(benchmark::internal::Benchmark* benchmark) {
  for (long records : {10L, 1725L, 100000L, 1000000L}) benchmark->Arg(records);
}

// The shared volume's directory, or empty.
fs::path volume_dir() {
  const char* dir = std::getenv("CLUSTER_VOLUME_DIR");
  return dir != nullptr ? fs::path(dir) : fs::path();
}

void BM_VolumeSave(benchmark::State& state) { standings_save(state, volume_dir()); }

// The lock the door takes (an open-file-description lock over the whole
// lock file), held for the floor's replacement.
bool locked_floor(const game::DoorConfig& config, std::string_view list, std::string& error) {
  platform::UniqueFd lock(::open(config.path("floor.lck").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  struct flock request {};
  request.l_type = F_WRLCK;
  request.l_whence = SEEK_SET;
  if (!lock.valid() || ::fcntl(lock.get(), F_OFD_SETLKW, &request) != 0) {
    error = "locking " + config.path("floor.lck") + " failed";
    return false;
  }
  return disk_floor(config, list, error);
}

void BM_VolumeFloor(benchmark::State& state) {
  Fixture fixture(state.range(0), volume_dir());
  std::string error;
  for (auto _ : state) {
    if (!locked_floor(fixture.config(), {}, error)) break;
    rest_between_iterations(state);
  }
  if (!error.empty()) state.SkipWithError(error.c_str());
}

void BM_VolumeFloorWithList(benchmark::State& state) {
  Fixture fixture(state.range(0), volume_dir());
  std::string list(660, 'l');  // ten entries of the list
  std::string error;
  for (auto _ : state) {
    ++list[state.iterations() % list.size()];
    if (!locked_floor(fixture.config(), list, error)) break;
    rest_between_iterations(state);
  }
  if (!error.empty()) state.SkipWithError(error.c_str());
}

// A million records through the volume take a second or more a save.
void volume_record_counts(benchmark::internal::Benchmark* benchmark) {
  for (long records : {10L, 1725L, 100000L}) benchmark->Arg(records);
}

BENCHMARK(BM_StandingsSave)->Apply(record_counts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DiskFloor)->Apply(record_counts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DiskFloorWithList)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PerRecordBaseline(benchmark::State& state, bool flush) {
  Fixture fixture(1725);
  for (auto _ : state) bench::per_record_save(fixture.config().data_dir, fixture.next_caller(), flush);
}
BENCHMARK_CAPTURE(BM_PerRecordBaseline, flush, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(1);
BENCHMARK_CAPTURE(BM_PerRecordBaseline, no_flush, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(1);

}  // namespace

int main(int argc, char** argv) {
  if (!volume_dir().empty()) {
    benchmark::RegisterBenchmark("BM_VolumeSave", BM_VolumeSave)
        ->Apply(volume_record_counts)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_VolumeFloor", BM_VolumeFloor)
        ->Apply(volume_record_counts)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_VolumeFloorWithList", BM_VolumeFloorWithList)
        ->Arg(10)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
