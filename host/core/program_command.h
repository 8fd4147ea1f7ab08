// The command line of a program start, as a door hands it to the host: the
// first word names the program, the further words are its arguments.
//
//   std::string error;
//   auto words = split_program_command("quiz-door 3 fast", error);
//   // words: {"quiz-door", "3", "fast"}
//
// Words are separated by blanks (spaces and tabs); no shell ever sees the
// line, so quotes, "$" and the like are plain characters. The first word
// must be a plain file name: it begins the line (no blank before it), holds
// no "/", and does not begin with "." (so neither "." nor ".." nor a hidden
// file), so that a front end that looks it up in its doors directory can
// never leave that directory.
#ifndef TALVO_HOST_CORE_PROGRAM_COMMAND_H_
#define TALVO_HOST_CORE_PROGRAM_COMMAND_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// The words of the line, or nothing with the reason in `error`.
std::optional<std::vector<std::string>> split_program_command(std::string_view line, std::string& error);

}  // namespace host

#endif  // TALVO_HOST_CORE_PROGRAM_COMMAND_H_
