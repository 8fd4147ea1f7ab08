// One fixed-size record of a data file, read the way the door reads every
// record: open the file in binary mode, seek to the record's offset, read,
// close. Offsets are 64-bit, so no record number wraps. A name that is no
// regular file (data_files.h) is never read and reads as no record.
//
//   uint8_t bytes[PlayerRecord::kSize];
//   if (read_record(door.config.path("player.dat"), index, sizeof bytes, bytes)) ...
#ifndef TALVO_GAME_RECORD_FILE_H_
#define TALVO_GAME_RECORD_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace game {

// Reads record `index` of `size` bytes (at byte index * size) into `bytes`.
// False when the file cannot be opened or ends before the record does.
bool read_record(const std::string& path, uint64_t index, size_t size, uint8_t* bytes);

}  // namespace game

#endif  // TALVO_GAME_RECORD_FILE_H_
