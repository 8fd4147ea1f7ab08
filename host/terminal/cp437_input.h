// What a UTF-8 terminal types, in the door's code page 437: each character
// that CP437 has becomes its byte, ASCII stays as it is, anything else (and
// broken UTF-8) becomes '?'.
#ifndef TALVO_HOST_TERMINAL_CP437_INPUT_H_
#define TALVO_HOST_TERMINAL_CP437_INPUT_H_

#include <map>
#include <string>
#include <string_view>

namespace host {

class Utf8ToCp437 {
 public:
  Utf8ToCp437();
  std::string convert(std::string_view utf8) const;

 private:
  std::map<std::string, char, std::less<>> bytes_;  // UTF-8 of bytes 128..255
};

}  // namespace host

#endif  // TALVO_HOST_TERMINAL_CP437_INPUT_H_
