// A fresh data directory for one test, removed with everything in it when
// the object goes.
//
//   TempDataDir dir;
//   dir.write_config("PASSWORD secret\r\n");
//   dir.write_deck(testing_support::standard_deck());
//   dir.write_players({player("Ann Example", 700, 3)});
//   DoorVisit visit({.args = {"talvo", dir.prefix()}});
//   ...
//   EXPECT_EQ(dir.read_file("player.dat"), ...);
//
// prefix() is the directory with its trailing '/', the way the door takes
// it; file names are relative to the directory.
#ifndef TALVO_TESTS_SUPPORT_TEMP_DATA_DIR_H_
#define TALVO_TESTS_SUPPORT_TEMP_DATA_DIR_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "game/records.h"

namespace testing_support {

// One card of a deck file: its name and rank.
using Card = std::pair<std::string, int16_t>;

// 52 cards "Two of Clubs" to "Ace of Spades", ranks 2 to 14 (Ace high),
// record n being rank 2 + n / 4 of suit n % 4 (Clubs, Diamonds, Hearts,
// Spades).
std::vector<Card> standard_deck();

// A player record with the name NUL-padded.
game::PlayerRecord player(const std::string& name, int32_t balance, int16_t hands_played);

class TempDataDir {
 public:
  TempDataDir();
  ~TempDataDir();
  TempDataDir(const TempDataDir&) = delete;
  TempDataDir& operator=(const TempDataDir&) = delete;

  // The directory without and with its trailing '/'.
  const std::string& path() const { return path_; }
  std::string prefix() const { return path_ + "/"; }
  std::string file_path(const std::string& name) const { return path_ + "/" + name; }

  // talvo.cfg with exactly these bytes.
  void write_config(const std::string& bytes) { write_file("talvo.cfg", bytes); }
  // talvo.dck: one 22-byte record per card (name NUL-padded, reserved 0).
  void write_deck(const std::vector<Card>& cards);
  // player.dat: the records' 38 bytes each, in order, bytes behind the
  // names' NULs as the records hold them.
  void write_players(const std::vector<game::PlayerRecord>& records);
  void write_file(const std::string& name, const std::string& bytes);
  // Writes the usual files of a visit: talvo.cfg with PASSWORD `password`,
  // the standard deck and an empty rules.fil (no title screen), so that the
  // caller passes the opening with two empty lines (see opening.h).
  void write_basics(const std::string& password = "secret");

  bool exists(const std::string& name) const;
  // The file's bytes; throws when it cannot be read.
  std::string read_file(const std::string& name) const;
  // player.dat decoded record by record (a short last record is left out).
  std::vector<game::PlayerRecord> read_players() const;

 private:
  std::string path_;
};

// The records' bytes as they stand in a player file.
std::string encode_players(const std::vector<game::PlayerRecord>& records);

}  // namespace testing_support

#endif  // TALVO_TESTS_SUPPORT_TEMP_DATA_DIR_H_
