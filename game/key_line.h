// One line of a key-line file (talvo.cfg), read for one key.
//
// A line whose first byte is an ASCII letter or digit is a key line; every
// other line is a comment. A key line is cut at its first CR or LF and split
// into words at blanks (byte 32 only; a run of blanks is one separator; a
// tab, '=' or ':' is part of a word). Its first word is the key, matched
// without regard to the case of ASCII letters. The value begins at the first
// later word that begins with an ASCII letter or digit and runs to the end
// of the line, its words joined by one blank each.
//
//   std::string value;
//   match_key_line("PASSWORD = two  words \r\n", "PASSWORD", value)
//       == KeyLineMatch::kValue, value == "two words"
#ifndef TALVO_GAME_KEY_LINE_H_
#define TALVO_GAME_KEY_LINE_H_

#include <string>
#include <string_view>

namespace game {

enum class KeyLineMatch {
  kOtherLine,  // a comment, or a key line of another key
  kValue,      // the key, with the value in `value`
  kNoValue,    // the key alone, or followed only by punctuation words
};

KeyLineMatch match_key_line(std::string_view line, std::string_view key, std::string& value);

}  // namespace game

#endif  // TALVO_GAME_KEY_LINE_H_
