// Blanks (spaces and tabs) cut from both ends of a piece of text, as the
// lines of headers and of drop files are read.
//
//   trim_blanks(" \tAnn Example \t")   // "Ann Example"
#ifndef TALVO_HOST_TERMINAL_BLANK_TRIM_H_
#define TALVO_HOST_TERMINAL_BLANK_TRIM_H_

#include <string_view>

namespace host {

inline std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace host

#endif  // TALVO_HOST_TERMINAL_BLANK_TRIM_H_
