/*
 * Turns the text of a deck into cards, gathering errors instead of stopping at the first, so one
 * run can report several bad lines. Each line is cut off, trimmed and split into name and rank;
 * the rank is parsed and the extremes are remembered. Checks on the number of cards and the spread
 * of ranks follow once all lines are read. Cards from sound lines are kept even when there are
 * errors, so a caller must look at the errors before using them.
 */
#include "tools/deck_source.h"

#include <cstdint>
#include <limits>
#include <optional>

namespace tools {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Where char is signed, bytes from 128 up would be negative and count as below 32; as unsigned
// they pass.
bool is_control(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte < 32 || byte == 127;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Collects the errors of one source, each prefixed with its place.
class ErrorList {
 public:
  ErrorList(std::string_view source_name, std::vector<std::string>& errors)
      : source_name_(source_name), errors_(errors) {}

  void at_line(size_t line, const std::string& message) {
    errors_.push_back(std::string(source_name_) + ":" + std::to_string(line) + ": " + message);
  }
  void at_file(const std::string& message) { errors_.push_back(std::string(source_name_) + ": " + message); }

 private:
  std::string_view source_name_;
  // Refers to the caller's vector, which must outlive this object.
  std::vector<std::string>& errors_;
};

// The rank word as a signed 16-bit number, or an error message. A rank is
// an optional sign and decimal digits.
std::optional<int16_t> parse_rank(std::string_view word, std::string& message) {
  std::string_view digits = word;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // An empty word or a lone sign leaves no digits and is refused here, since the loop alone would
  // accept it.
  bool all_digits = !digits.empty();
  for (char c : digits) all_digits = all_digits && c >= '0' && c <= '9';
  if (!all_digits) {
    message = "the rank \"" + std::string(word) + "\" is not a whole number";
    return std::nullopt;
  }
  int64_t value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    // Stopping early keeps a long run of digits from overflowing the 64-bit value. 32768 itself
    // must go on, because with a minus sign it is a valid rank.
    if (value > 32768) break;  // already out of range either way
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<int16_t>::min() || value > std::numeric_limits<int16_t>::max()) {
    message = "the rank " + std::string(word) + " does not fit a signed 16-bit number (-32768 to 32767)";
    return std::nullopt;
  }
  return static_cast<int16_t>(value);
}

struct RankAt {
  int16_t rank;
  size_t line;
};

}  // namespace

DeckSource parse_deck_source(std::string_view text, std::string_view source_name) {
  DeckSource deck;
  ErrorList errors(source_name, deck.errors);
  // Empty until a rank has been read. The line is kept with the rank so that the spread error can
  // name both places.
  std::optional<RankAt> lowest, highest;
  size_t card_lines = 0;
  size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline takes the rest of the text, so the loop ends; a final newline
    // adds no extra line.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    ++card_lines;
    // Reported once, at the first card too many; later lines are still checked for their own
    // errors.
    if (card_lines == kDeckCards + 1) {
      errors.at_line(line_number, "card 53; a deck has exactly 52");
    }

    // The rank is the word after the last blank, so names may hold blanks: "Ten of Clubs 10"
    // splits at 13 into "Ten of Clubs" and "10". A single word leaves the split at 0 and the name
    // empty.
    size_t split = line.size();
    while (split > 0 && !is_blank(line[split - 1])) --split;
    std::string_view rank_word = line.substr(split);
    std::string_view name = trim(line.substr(0, split));
    if (name.empty()) {
      errors.at_line(line_number, "\"" + std::string(line) + "\" is not a card: a card line is a name, then its rank");
      continue;
    }
    // A bad name does not end the line's checks, so a bad rank on the same line is reported too.
    bool sound = true;
    if (name.size() > kCardNameLength) {
      errors.at_line(line_number, "the name \"" + std::string(name) + "\" has " + std::to_string(name.size()) +
                                      " characters; a card name has at most 17");
      sound = false;
    }
    for (char c : name) {
      if (is_control(c)) {
        errors.at_line(line_number, "the name holds the control byte " + std::to_string(static_cast<unsigned char>(c)));
        sound = false;
        break;
      }
    }
    std::string rank_message;
    std::optional<int16_t> rank = parse_rank(rank_word, rank_message);
    if (!rank) {
      errors.at_line(line_number, rank_message);
      continue;
    }
    // Ranks count here even when the name is bad. The strict comparison keeps the first line among
    // equal ranks.
    if (!lowest || *rank < lowest->rank) lowest = RankAt{*rank, line_number};
    if (!highest || *rank > highest->rank) highest = RankAt{*rank, line_number};
    if (sound) deck.cards.push_back(Card{std::string(name), *rank});
  }

  // Faulty card lines were counted as well, so a misspelt card is not also reported as a missing
  // one.
  if (card_lines < kDeckCards) {
    errors.at_file(std::to_string(card_lines) + " cards; a deck has exactly 52");
  }
  // Ranks that each fit can still lie too far apart: 20000 and -15000 differ by 35000.
  if (lowest && highest &&
      static_cast<int32_t>(highest->rank) - lowest->rank > std::numeric_limits<int16_t>::max()) {
    errors.at_line(highest->line, "the rank " + std::to_string(highest->rank) + " is more than 32767 above the rank " +
                                      std::to_string(lowest->rank) + " of line " + std::to_string(lowest->line) +
                                      "; the game compares ranks by signed 16-bit differences");
  }
  return deck;
}

}  // namespace tools
