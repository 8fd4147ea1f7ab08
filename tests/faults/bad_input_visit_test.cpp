// Bad lines at every prompt of the door: a line of a megabyte, NUL bytes,
// control bytes and invalid UTF-8. At each prompt the door answers the bad
// line exactly as it answers a plain line that names no key (the prompt
// again, or its refusal and the prompt), and the rest of the visit goes on
// the same: the same texts byte for byte, the same files, exit code 0.
//
// For each prompt, visits on fresh data directories: one that stops at the
// prompt (what was shown up to it), one with a plain no-key line there, and
// one with each bad line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/door_visit.h"
#include "tests/support/opening.h"
#include "tests/support/temp_data_dir.h"

namespace {

using testing_support::DoorVisit;
using testing_support::kMenuPromptPlain;
using testing_support::kPressEnterPlain;
using testing_support::TempDataDir;
using Texts = std::vector<std::string>;

const std::string kBetPrompt = "\r   <B>et  <R>aise  <S>kip  <H>elp  > ";
const std::string kRaisePrompt = "\rEnter your raise Ann Example";

struct PromptCase {
  const char* prompt;
  Texts reach;     // the lines that bring the visit to the prompt
  Texts reaction;  // what any line with no key gets there
  Texts finish;    // the lines that end the visit from the prompt
};

const std::vector<PromptCase>& prompt_cases() {
  static const std::vector<PromptCase> cases = {
      {"credits, press ENTER", {}, {kPressEnterPlain}, {"", "", "E"}},
      {"main menu", {"", ""}, {kMenuPromptPlain}, {"E"}},
      {"bet prompt", {"", "", "P"}, {kBetPrompt}, {"B", "E"}},
      {"raise prompt", {"", "", "P", "R"}, {"\rAnn Example Your raise must be at least 10", kRaisePrompt}, {"25", "E"}},
      {"after-hand menu", {"", "", "P", "B"}, {kMenuPromptPlain}, {"P", "B", "E"}},
      {"sysop password", {"", "", "Z"}, {"\rIncorrect!  Access Denied!!!", kMenuPromptPlain}, {"E"}},
      {"reset confirmation", {"", "", "Z", "secret"}, {kMenuPromptPlain}, {"E"}},
  };
  return cases;
}

const std::vector<std::pair<const char*, std::string>>& bad_lines() {
  static const std::vector<std::pair<const char*, std::string>> lines = {
      {"a megabyte", std::string(1 << 20, 'x')},
      {"NUL bytes", std::string("x\0\0P\0E", 6)},
      {"control bytes", "\x01\x02\x1b[2J\x7f\x08\t\x03"},
      {"invalid UTF-8", "\xff\xfe\xc3\x28\xa0\xa1\xe2\x28\xa1"},
  };
  return lines;
}

struct VisitResult {
  int exit_code = -1;
  Texts texts;
  std::string players;
};

VisitResult visit(const Texts& lines) {
  TempDataDir dir;
  dir.write_basics("secret");
  dir.write_players({testing_support::player("Old Timer", 900, 12)});
  DoorVisit door({.sysop = true, .args = {"talvo", dir.prefix()}});
  // The same reading every time: cards 4 and 11 of a suit, card three a 9.
  door.clock().set_fallback({12, 0, 10, 75});
  for (const std::string& line : lines) door.type(line);
  VisitResult result;
  result.exit_code = door.run();
  result.texts = door.texts();
  result.players = dir.read_file("player.dat");
  return result;
}

Texts joined(Texts a, const Texts& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(BadInput, AtEveryPromptIsANoKeyAndChangesNothingElse) {
  for (const PromptCase& c : prompt_cases()) {
    SCOPED_TRACE(c.prompt);
    const VisitResult up_to_prompt = visit(c.reach);
    // The same visit with a plain line that names no key.
    const VisitResult no_key = visit(joined(joined(c.reach, {"?"}), c.finish));
    ASSERT_EQ(no_key.exit_code, 0);
    const size_t shown = up_to_prompt.texts.size();
    ASSERT_GE(no_key.texts.size(), shown + c.reaction.size());
    EXPECT_EQ(Texts(no_key.texts.begin() + static_cast<long>(shown),
                    no_key.texts.begin() + static_cast<long>(shown + c.reaction.size())),
              c.reaction);
    for (const auto& [what, line] : bad_lines()) {
      SCOPED_TRACE(what);
      const VisitResult with = visit(joined(joined(c.reach, {line}), c.finish));
      EXPECT_EQ(with.exit_code, 0);
      EXPECT_EQ(with.texts, no_key.texts);
      EXPECT_EQ(with.players, no_key.players);
    }
  }
}

TEST(BadInput, ALineOfNulBytesIsAnEmptyLine) {
  // The door reads a line up to its first NUL: at the menu that is no key,
  // at a press-ENTER prompt it is ENTER.
  const VisitResult nul = visit({std::string("\0P", 2), std::string("\0\0", 2), std::string("\0E", 2), "E"});
  const VisitResult empty = visit({"", "", "", "E"});
  EXPECT_EQ(nul.exit_code, 0);
  EXPECT_EQ(nul.texts, empty.texts);
}

}  // namespace
