// Visits as changes, and the pending records of visits not yet stored.
#include "game/pending_visits.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>

#include "game/data_files.h"
#include "game/standings.h"

namespace game {

namespace {

constexpr const char* kPendingPrefix = "pending.";
constexpr size_t kUniquePartLength = 6;  // the XXXXXX of the pattern
constexpr size_t kHashLength = 16;
constexpr char kMagic[8] = {'T', 'V', 'P', 'E', 'N', 'D', '0', '1'};
// Magic, loaded record, current record, checksum: 8 + 2 * 38 + 8 = 92 bytes.
constexpr size_t kRecordSize = sizeof kMagic + 2 * PlayerRecord::kSize + 8;

std::string describe(const char* step, const std::string& path, int error_number) {
  return std::string(step) + " " + path + ": " + std::strerror(error_number);
}

std::string hex(uint64_t value) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(kHashLength, '0');
  // Filled from the right, lowest four bits last, so leading zeros stay and the length is always
  // 16: 0x1f becomes fourteen zeros and "1f". The name tests below count on that fixed length.
  for (size_t i = 0; i < kHashLength; ++i) text[kHashLength - 1 - i] = kDigits[(value >> (4 * i)) & 0xf];
  return text;
}

// Lower case only, as hex() writes it.
bool is_hex(std::string_view text) {
  return text.size() == kHashLength &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_unique_part(std::string_view text) {
  return text.size() == kUniquePartLength && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
         });
}

// The name prefix of the pending records within their directory
// ("pending." after whatever the data-directory prefix puts before it).
std::string name_prefix(const DoorConfig& config) {
  return std::filesystem::path(config.path(kPendingPrefix)).filename().string();
}

std::string directory_path(const DoorConfig& config) { return directory_of(config.path(kPendingPrefix)); }

// The names of the directory's pending records, marked or not, in order.
std::vector<std::string> list_pending(const DoorConfig& config, int directory) {
  const std::string prefix = name_prefix(config);
  std::vector<std::string> names = names_in_directory(directory_path(config), prefix, directory);
  std::erase_if(names, [&prefix](const std::string& name) {
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    const bool plain = is_unique_part(rest);
    const bool marked = rest.size() == kUniquePartLength + 1 + kHashLength && is_unique_part(rest.substr(0, 6)) &&
                        rest[kUniquePartLength] == '.' && is_hex(rest.substr(kUniquePartLength + 1));
    return !plain && !marked;
  });
  std::sort(names.begin(), names.end());
  return names;
}

std::string encode(const Visit& visit) {
  uint8_t bytes[kRecordSize];
  std::memcpy(bytes, kMagic, sizeof kMagic);
  visit.loaded.encode(bytes + sizeof kMagic);
  visit.current.encode(bytes + sizeof kMagic + PlayerRecord::kSize);
  // The checksum covers all bytes before it, the magic included.
  const uint64_t check = player_file_hash(std::string_view(reinterpret_cast<char*>(bytes), kRecordSize - 8));
  // Stored lowest byte first whatever the machine's byte order; read_pending puts it together the
  // same way.
  for (int i = 0; i < 8; ++i) bytes[kRecordSize - 8 + i] = static_cast<uint8_t>(check >> (8 * i));
  return std::string(reinterpret_cast<char*>(bytes), kRecordSize);
}

// How a pending record reads.
enum class Read {
  kVisit,     // whole: `visit` holds it
  kGone,      // removed meanwhile (by a save on another node)
  kNotWhole,  // not applied this time: `problem` says why
};

// Reads the record at `path` into `visit`. A record fails its length test
// while it is still being written or after a crash cut it short, and its
// checksum test when it is damaged; on a shared file system either may also
// be a moment's stale read of a record that another machine wrote whole.
// None of these is told from the others here: such a record is left as it
// is and read again by the next save.
Read read_pending(const std::string& path, int directory, Visit& visit, std::string& problem) {
  platform::UniqueFd fd = open_data_file(path, O_RDONLY, problem, nullptr, directory);
  if (!fd.valid()) return errno == ENOENT ? Read::kGone : Read::kNotWhole;
  char bytes[kRecordSize + 1];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::read(fd.get(), bytes + got, sizeof bytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      problem = describe("cannot read", path, errno);
      return Read::kNotWhole;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got != kRecordSize) {
    problem = path + (got < kRecordSize ? " holds " + std::to_string(got) + " of the " : " holds more than the ") +
              std::to_string(kRecordSize) + " bytes of a record";
    return Read::kNotWhole;
  }
  uint64_t check = 0;
  for (int i = 0; i < 8; ++i) check |= uint64_t{static_cast<uint8_t>(bytes[kRecordSize - 8 + i])} << (8 * i);
  if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0) {
    problem = path + " does not begin with the magic word of a record";
    return Read::kNotWhole;
  }
  if (check != player_file_hash(std::string_view(bytes, kRecordSize - 8))) {
    problem = path + " fails its checksum";
    return Read::kNotWhole;
  }
  const auto* records = reinterpret_cast<const uint8_t*>(bytes + sizeof kMagic);
  visit.loaded = PlayerRecord::decode(records);
  visit.current = PlayerRecord::decode(records + PlayerRecord::kSize);
  return Read::kVisit;
}

template <typename Number>
Number held_within(int64_t value) {
  return static_cast<Number>(std::clamp<int64_t>(value, std::numeric_limits<Number>::min(),
                                                 std::numeric_limits<Number>::max()));
}

}  // namespace

void apply_visit_in_place(std::string& player_file, const Visit& visit) {
  // The base if the loop finds no record of that name: the loaded record plus the change gives the
  // current balance and hand count.
  PlayerRecord next = visit.loaded;
  const std::string_view name = visit.current.name_text();
  for (size_t at = 0; at + PlayerRecord::kSize <= player_file.size(); at += PlayerRecord::kSize) {
    if (record_has_name(player_file.data() + at, name)) {
      next = PlayerRecord::decode(reinterpret_cast<const uint8_t*>(player_file.data() + at));
      break;
    }
  }
  // The sum is formed in 64 bits and only then clamped, so it cannot overflow on the way. With 700
  // stored and a visit from 500 to 480, the result is 700 + 480 - 500 = 680.
  next.balance = held_within<int32_t>(int64_t{next.balance} + visit.current.balance - visit.loaded.balance);
  next.hands_played =
      held_within<int16_t>(int64_t{next.hands_played} + visit.current.hands_played - visit.loaded.hands_played);
  place_record(player_file, next);
}

std::string apply_visit(std::string_view stored_file, const Visit& visit) {
  std::string next(stored_file);
  apply_visit_in_place(next, visit);
  return next;
}

// The value is kept on disk, in record checksums and in marked names, so a change here would make
// existing records look damaged and their marks match no file.
uint64_t player_file_hash(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char byte : bytes) {
    // The cast keeps bytes above 0x7f from being sign-extended into the upper bits of the hash.
    hash ^= static_cast<uint8_t>(byte);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string keep_pending_visit(const DoorConfig& config, const Visit& visit, std::string& error) {
  std::string path = config.path(std::string(kPendingPrefix) + "XXXXXX");
  platform::UniqueFd fd = create_unique_file(path, shared_file_mode(path), error);
  if (!fd.valid()) return {};
  const std::string bytes = encode(visit);
  const ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
  // release() hands the descriptor over, so the UniqueFd does not close it a second time. The
  // record counts as kept only when write, fsync and close have all succeeded; otherwise its file
  // is removed again.
  if (written != static_cast<ssize_t>(bytes.size()) || ::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
    error = describe("cannot write", path, written < 0 ? errno : ENOSPC);
    ::unlink(path.c_str());
    return {};
  }
  (void)flush_directory_of(path);
  return path;
}

void remove_pending_visits(const DoorConfig& config) {
  const std::string directory = directory_path(config);
  for (const std::string& name : list_pending(config, AT_FDCWD)) ::unlink((directory + "/" + name).c_str());
}

PendingVisits::PendingVisits(const DoorConfig& config, int directory)
    : directory_(directory_path(config)),
      at_(directory),
      prefix_size_(name_prefix(config).size()),
      names_(list_pending(config, directory)) {}

size_t PendingVisits::apply(std::string& player_file) {
  // The file as it stands is hashed only when a marked record asks for it.
  const bool any_marked = std::any_of(names_.begin(), names_.end(), [this](const std::string& name) {
    return name.size() > prefix_size_ + kUniquePartLength;
  });
  const std::string stored_hash = any_marked ? hex(player_file_hash(player_file)) : std::string();
  for (const std::string& name : names_) {
    Record record{directory_ + "/" + name, directory_ + "/" + name.substr(0, prefix_size_ + kUniquePartLength), {}};
    const bool marked = record.path != record.base_path;
    if (marked && name.ends_with(stored_hash)) {
      // Already in the player file: only its removal did not happen.
      ::unlinkat(at_, name_from(at_, record.path), 0);
      continue;
    }
    std::string problem;
    switch (read_pending(record.path, at_, record.visit, problem)) {
      case Read::kVisit:
        apply_visit_in_place(player_file, record.visit);
        applied_.push_back(std::move(record));
        break;
      case Read::kNotWhole:
        // Neither applied nor removed: a later save reads it again.
        std::cerr << "talvo: pending record not taken in: " << problem << "; left for the next save\n";
        break;
      case Read::kGone:
        break;
    }
  }
  return applied_.size();
}

bool PendingVisits::mark(std::string_view next_player_file, std::string& error) {
  if (applied_.empty()) return true;
  const std::string suffix = "." + hex(player_file_hash(next_player_file));
  for (Record& record : applied_) {
    const std::string marked = record.base_path + suffix;
    if (marked == record.path) continue;
    if (::renameat(at_, name_from(at_, record.path), at_, name_from(at_, marked)) != 0) {
      error = describe("cannot rename", record.path, errno);
      return false;
    }
    record.path = marked;
  }
  if (!flush_directory_of(applied_.front().path, at_)) {
    error = "cannot flush the directory " + directory_;
    return false;
  }
  return true;
}

void PendingVisits::remove() {
  if (applied_.empty()) return;
  for (const Record& record : applied_) {
    if (::unlinkat(at_, name_from(at_, record.path), 0) != 0) {
      std::cerr << "talvo: " << describe("cannot remove", record.path, errno) << "\n";
    }
  }
  applied_.clear();
}

}  // namespace game
