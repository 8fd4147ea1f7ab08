// A temporary data directory per test, and the file contents tests put in it.
#include "tests/support/temp_data_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace testing_support {

namespace {

// A TMPDIR that is set but empty counts as unset.
std::string temp_root() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

}  // namespace

std::vector<Card> standard_deck() {
  static const char* const kRanks[] = {"Two",  "Three", "Four",  "Five", "Six",  "Seven", "Eight",
                                       "Nine", "Ten",   "Jack",  "Queen", "King", "Ace"};
  static const char* const kSuits[] = {"Clubs", "Diamonds", "Hearts", "Spades"};
  std::vector<Card> cards;
  // The suits run inside the ranks, so the four cards of a rank stand together: card 5 is "Three
  // of Diamonds" with rank 3, card 51 "Ace of Spades" with rank 14.
  for (int rank = 0; rank < 13; ++rank) {
    for (const char* suit : kSuits) {
      cards.emplace_back(std::string(kRanks[rank]) + " of " + suit, static_cast<int16_t>(rank + 2));
    }
  }
  return cards;
}

game::PlayerRecord player(const std::string& name, int32_t balance, int16_t hands_played) {
  game::PlayerRecord record;
  // The copy stops at the field's size, so a longer name is cut, and one that fills the field has
  // no NUL behind it.
  std::memcpy(record.name, name.data(), std::min(name.size(), game::PlayerRecord::kNameSize));
  record.balance = balance;
  record.hands_played = hands_played;
  return record;
}

// write_players() writes exactly these bytes, so a test can compare the result with
// read_file("player.dat").
std::string encode_players(const std::vector<game::PlayerRecord>& records) {
  std::string bytes;
  for (const game::PlayerRecord& record : records) {
    // The bytes come from encode() and not from the struct's memory, so the compiler's padding
    // cannot get into the file.
    uint8_t encoded[game::PlayerRecord::kSize];
    record.encode(encoded);
    bytes.append(reinterpret_cast<const char*>(encoded), sizeof encoded);
  }
  return bytes;
}

TempDataDir::TempDataDir() {
  std::string pattern = temp_root() + "/talvo-data-XXXXXX";
  // mkdtemp replaces the X's in place, so after success `pattern` holds the name of the directory
  // it made.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary data directory from " + pattern + ": " +
                             std::strerror(errno));
  }
  path_ = pattern;
}

TempDataDir::~TempDataDir() {
  // With an error code remove_all reports failure instead of throwing; an exception leaving a
  // destructor would end the test program. What cannot be removed is left behind.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDataDir::write_deck(const std::vector<Card>& cards) {
  std::string bytes;
  for (const Card& card : cards) {
    game::CardRecord record;
    // Card names are cut to the field's size in the same way as player names.
    std::memcpy(record.name, card.first.data(), std::min(card.first.size(), game::CardRecord::kNameSize));
    record.rank = card.second;
    uint8_t encoded[game::CardRecord::kSize];
    record.encode(encoded);
    bytes.append(reinterpret_cast<const char*>(encoded), sizeof encoded);
  }
  write_file("talvo.dck", bytes);
}

void TempDataDir::write_players(const std::vector<game::PlayerRecord>& records) {
  write_file("player.dat", encode_players(records));
}

void TempDataDir::write_file(const std::string& name, const std::string& bytes) {
  // Binary mode keeps line ends such as "\r\n" as given, and an existing file is replaced, not
  // added to.
  std::ofstream out(file_path(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing before the check flushes the buffer, so an error that shows up only then, such as a
  // full disk, is still noticed.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file_path(name));
}

void TempDataDir::write_basics(const std::string& password) {
  write_config("PASSWORD " + password + "\r\n");
  write_deck(standard_deck());
  write_file("rules.fil", "");
}

bool TempDataDir::exists(const std::string& name) const {
  return std::filesystem::exists(file_path(name));
}

std::string TempDataDir::read_file(const std::string& name) const {
  std::ifstream in(file_path(name), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file_path(name));
  // Stream buffer iterators take every byte, white space included, which `>>` would skip.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<game::PlayerRecord> TempDataDir::read_players() const {
  const std::string bytes = read_file("player.dat");
  std::vector<game::PlayerRecord> records;
  // Goes on only while a full record is left: with 38-byte records, a file of 80 bytes gives two
  // records and the last 4 bytes are ignored.
  for (size_t at = 0; at + game::PlayerRecord::kSize <= bytes.size(); at += game::PlayerRecord::kSize) {
    records.push_back(game::PlayerRecord::decode(reinterpret_cast<const uint8_t*>(bytes.data() + at)));
  }
  return records;
}

}  // namespace testing_support
