// Text in code page 437 (the door's bytes) as a UTF-8 terminal or a plain
// ASCII one shows it.
//
//   std::string shown = cp437_to_utf8("Jos\x82");   // "José"
//   std::string plain = cp437_to_ascii("Jos\x82");  // "Jose"
//
// Bytes below 128 stay as they are. Above, cp437_to_utf8 gives each byte
// the Unicode character that code page 437 draws for it (box and line
// characters, accented letters, Greek letters, signs) and cp437_to_ascii
// the plain character nearest to it: a letter without its accent, + - | for
// corners and lines, # for blocks, ? where nothing is near.
#ifndef TALVO_TOOLS_CP437_TEXT_H_
#define TALVO_TOOLS_CP437_TEXT_H_

#include <string>
#include <string_view>

namespace tools {

std::string cp437_to_utf8(std::string_view text);
std::string cp437_to_ascii(std::string_view text);

}  // namespace tools

#endif  // TALVO_TOOLS_CP437_TEXT_H_
