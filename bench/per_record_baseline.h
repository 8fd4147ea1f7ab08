// The standings update and the top-ten rewrite as the player file's format
// was first written for, kept here only to measure against: every record
// read costs its own open, seek, read and close of "player.dat", every
// record written its own open, write and close of "play.tmp" in append
// mode; then "player.dat" is deleted and "play.tmp" renamed in its place;
// the top-ten list is emptied and each entry appended with its own open and
// close. No lock is taken. With `flush`, "play.tmp" is flushed to disk
// before the rename and the list after its last entry.
//
//   per_record_save("/data/", caller, /*flush=*/false);
#ifndef TALVO_BENCH_PER_RECORD_BASELINE_H_
#define TALVO_BENCH_PER_RECORD_BASELINE_H_

#include <string>

#include "game/records.h"

namespace bench {

void per_record_save(const std::string& data_dir, const game::PlayerRecord& caller, bool flush);

}  // namespace bench

#endif  // TALVO_BENCH_PER_RECORD_BASELINE_H_
