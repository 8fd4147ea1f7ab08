// The command lines of program starts: words, and names that could leave
// the doors directory.
#include <gtest/gtest.h>

#include "host/core/program_command.h"

namespace {

TEST(ProgramCommand, SplitsOnBlanksAndRefusesNamesThatAreNoPlainFileName) {
  using Words = std::vector<std::string>;
  struct Case {
    const char* line;
    std::optional<Words> words;
  } cases[] = {
      {"quiz", Words{"quiz"}},
      {"quiz 3  fast\tnow ", Words{"quiz", "3", "fast", "now"}},
      {"quiz a;b|c $(x) \"q r\"", Words{"quiz", "a;b|c", "$(x)", "\"q", "r\""}},
      {"quiz.exe x", Words{"quiz.exe", "x"}},
      {"..quiz x", std::nullopt},  // no hidden files either
      {".profile", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {" quiz", std::nullopt},  // the first word must begin the line
      {".", std::nullopt},
      {"..", std::nullopt},
      {"../quiz", std::nullopt},
      {"/bin/sh -c x", std::nullopt},
      {"sub/quiz", std::nullopt},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(host::split_program_command(c.line, error), c.words) << '"' << c.line << '"';
    EXPECT_EQ(error.empty(), c.words.has_value()) << '"' << c.line << '"';
  }
}

}  // namespace
