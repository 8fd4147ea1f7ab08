/*
 * Compares the first argument with the fixed options, answers on standard output, and otherwise
 * hands control back to the tool, which reports its own usage errors through the second function.
 */
#include "tools/command_line.h"

#include <iostream>
#include <string>

#include "talvo_version.h"

namespace tools {

int answer_help_or_version(int argc, char** argv, std::string_view program, std::string_view help) {
  // Without arguments there is no option to compare.
  if (argc < 2) return -1;
  const std::string first = argv[1];
  if (first == "--help" || first == "-h") {
    std::cout << help;
    return 0;
  }
  if (first == "--version") {
    std::cout << program << " " << TALVO_VERSION << "\n";
    return 0;
  }
  return -1;
}

int usage_error(std::string_view program, std::string_view problem) {
  std::cerr << program << ": " << problem << " (see " << program << " --help)\n";
  return 2;
}

}  // namespace tools
