// The data directory's one lock file, "talvo.lck", taken with POSIX record
// locks: shared while the player file is read, exclusive while the player
// file and the top-ten list are rewritten. Held for the object's lifetime.
//
//   {
//     DataLock lock(door.config, DataLock::Mode::kExclusive);
//     ... rewrite player.dat and topten.lst ...
//   }
//
// When the lock file cannot be opened (a read-only data directory, say),
// held() is false and the caller decides; readers then go on without the
// lock, writers would fail at their own writes anyway.
#ifndef TALVO_GAME_DATA_LOCK_H_
#define TALVO_GAME_DATA_LOCK_H_

#include "game/records.h"

namespace game {

class DataLock {
 public:
  enum class Mode { kShared, kExclusive };
  static constexpr const char* kFileName = "talvo.lck";

  DataLock(const DoorConfig& config, Mode mode);
  ~DataLock();
  DataLock(const DataLock&) = delete;
  DataLock& operator=(const DataLock&) = delete;

  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace game

#endif  // TALVO_GAME_DATA_LOCK_H_
