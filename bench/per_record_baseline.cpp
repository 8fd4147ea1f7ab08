// The per-record standings update, for comparison only.
#include "bench/per_record_baseline.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace bench {

namespace {

using game::PlayerRecord;

// A missing file is created empty and counts as 0 records. The division drops an incomplete record
// at the end.
long count_records(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    file = std::fopen(path.c_str(), "wb");
    if (file != nullptr) std::fclose(file);
    return 0;
  }
  std::fseek(file, 0, SEEK_END);
  long size = std::ftell(file);
  std::fclose(file);
  return size / static_cast<long>(PlayerRecord::kSize);
}

// Returns false for a missing file or an index past the end, and then leaves `record` as it was.
bool read_record(const std::string& path, long index, PlayerRecord& record) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  uint8_t bytes[PlayerRecord::kSize];
  std::fseek(file, index * static_cast<long>(PlayerRecord::kSize), SEEK_SET);
  bool whole = std::fread(bytes, 1, sizeof bytes, file) == sizeof bytes;
  std::fclose(file);
  if (whole) record = PlayerRecord::decode(bytes);
  return whole;
}

void append_record(const std::string& path, const PlayerRecord& record) {
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  uint8_t bytes[PlayerRecord::kSize];
  record.encode(bytes);
  std::fwrite(bytes, 1, sizeof bytes, file);
  std::fclose(file);
}

// Append mode reopens the file without changing its contents. fsync() acts on the file rather than
// on one stream, so it also covers what earlier, already closed handles wrote.
void flush_file(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) return;
  std::fflush(file);
  fsync(fileno(file));
  std::fclose(file);
}

// Above, tie or below the caller: 1, 0, -1.
int rank(const PlayerRecord& stored, const PlayerRecord& caller) {
  // Hands played decide only between equal balances: 500 with 10 hands ranks above 500 with 8.
  if (stored.balance != caller.balance) return stored.balance > caller.balance ? 1 : -1;
  if (stored.hands_played != caller.hands_played) return stored.hands_played > caller.hands_played ? 1 : -1;
  return 0;
}

// Does no sorting: it takes the first ten records as they stand, so player.dat must already be in
// standings order.
void write_top_ten(const std::string& data_dir, bool flush) {
  const std::string list = data_dir + "topten.lst";
  const std::string players = data_dir + "player.dat";
  std::FILE* empty = std::fopen(list.c_str(), "wb");
  if (empty != nullptr) std::fclose(empty);
  long count = count_records(players);
  long entries = count < 10 ? count : 10;
  // The layout depends on the number of stored players, not of lines printed: nine or fewer get
  // the wider gap, ten or more the narrower.
  const char* format = count < 10 ? "\n%2d. %s %5d                %10ld" : "\n%2d. %s %5d              %10ld";
  for (long i = 0; i < entries; ++i) {
    PlayerRecord record;
    if (!read_record(players, i, record)) break;
    char name[PlayerRecord::kNameSize];
    // Pads or cuts the name to 31 characters so that the columns line up.
    std::snprintf(name, sizeof name, "%-31.31s", std::string(record.name_text()).c_str());
    std::FILE* file = std::fopen(list.c_str(), "ab");
    if (file == nullptr) file = std::fopen(list.c_str(), "wb");
    if (file == nullptr) return;
    std::fprintf(file, format, static_cast<int>(i + 1), name, record.hands_played, static_cast<long>(record.balance));
    std::fclose(file);
  }
  if (flush) flush_file(list);
}

}  // namespace

// Makes one merging pass over a file already in order, copying it to play.tmp with the caller put
// in at the new rank.
void per_record_save(const std::string& data_dir, const PlayerRecord& caller, bool flush) {
  const std::string players = data_dir + "player.dat";
  const std::string temp = data_dir + "play.tmp";
  long count = count_records(players);
  if (count == 0) {
    append_record(players, caller);
  } else {
    bool placed = false;
    for (long i = 0; i < count && !placed; ++i) {
      PlayerRecord stored;
      if (!read_record(players, i, stored)) break;
      // Leaves out the caller's old record, so the name appears once in the new file.
      if (game::equal_folded(stored.name_text(), caller.name_text())) continue;
      // A tie keeps the stored player ahead. With A 900, B 500 and C 300 stored, a caller with 500
      // and the same hands as B gives A, B, caller, C.
      if (rank(stored, caller) >= 0) {
        append_record(temp, stored);
        continue;
      }
      append_record(temp, caller);
      placed = true;
      // Starts at i, not i + 1, because record i was only compared and has not been copied yet.
      for (long j = i; j < count; ++j) {
        if (!read_record(players, j, stored)) break;
        if (!game::equal_folded(stored.name_text(), caller.name_text())) append_record(temp, stored);
      }
    }
    // Reached when no stored player ranks below the caller, who then goes last.
    if (!placed) append_record(temp, caller);
    if (flush) flush_file(temp);
    std::remove(players.c_str());
    std::rename(temp.c_str(), players.c_str());
  }
  // Must follow the rename, since the list is built from the new player.dat.
  write_top_ten(data_dir, flush);
}

}  // namespace bench
