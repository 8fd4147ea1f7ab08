// What every sysop tool does with its command line before its own work:
// `--help` (the usage on standard output, exit status 0), `--version`, and a
// usage error as one line on standard error naming the problem and --help,
// exit status 2.
//
//   if (int done = tools::answer_help_or_version(argc, argv, "talvo-deck", kHelp); done >= 0) return done;
//   if (argc != 3) return tools::usage_error("talvo-deck", "expected SOURCE and OUTPUT");
#ifndef TALVO_TOOLS_COMMAND_LINE_H_
#define TALVO_TOOLS_COMMAND_LINE_H_

#include <string_view>

namespace tools {

// The exit status when the first argument is --help or --version (after
// answering it), else -1.
int answer_help_or_version(int argc, char** argv, std::string_view program, std::string_view help);

// Says "PROGRAM: PROBLEM (see PROGRAM --help)" on standard error; returns 2.
int usage_error(std::string_view program, std::string_view problem);

}  // namespace tools

#endif  // TALVO_TOOLS_COMMAND_LINE_H_
