// talvo-deck: compiles a readable deck source into the deck file that the
// door reads.
//
//   talvo-deck SOURCE OUTPUT      e.g. talvo-deck data/deck.txt DATADIR/talvo.dck
//
// Checks the whole source first (see tools/deck_source.h for its form) and
// prints every error as "SOURCE:LINE: message" on standard error; writes
// OUTPUT only when the source is sound, replacing an existing deck in one
// rename so that doors playing at that moment read the old deck or the new
// one. Exit status: 0 written, 1 errors in the source or the files, 2 usage.
#include <iostream>
#include <string>
#include <string_view>

#include "tools/command_line.h"
#include "tools/deck_records.h"
#include "tools/deck_source.h"
#include "tools/file_bytes.h"

namespace {

constexpr std::string_view kHelp =
    "Usage: talvo-deck SOURCE OUTPUT\n"
    "\n"
    "Compiles a deck source (one card a line: its name, then its rank) into the\n"
    "deck file that the Talvo door reads, e.g. talvo-deck deck.txt DATADIR/talvo.dck.\n"
    "Every error is printed as SOURCE:LINE: message; OUTPUT is written only when\n"
    "the whole source is sound, replacing an old deck in one rename. Exit status:\n"
    "0 written, 1 errors in the source or the files, 2 usage.\n"
    "\n"
    "Options:\n"
    "  --help       this text\n"
    "  --version    the version\n";

}  // namespace

int main(int argc, char** argv) {
  if (int done = tools::answer_help_or_version(argc, argv, "talvo-deck", kHelp); done >= 0) return done;
  if (argc != 3) return tools::usage_error("talvo-deck", "expected a SOURCE and an OUTPUT file");
  const std::string source_path = argv[1];
  const std::string output_path = argv[2];

  std::string text, error;
  if (!tools::read_file_bytes(source_path, text, error)) {
    std::cerr << "talvo-deck: " << error << "\n";
    return 1;
  }
  tools::DeckSource deck = tools::parse_deck_source(text, source_path);
  if (!deck.errors.empty()) {
    for (const std::string& message : deck.errors) std::cerr << message << "\n";
    std::cerr << "talvo-deck: " << output_path << " not written\n";
    return 1;
  }
  if (!tools::replace_file(output_path, tools::encode_deck(deck.cards), error)) {
    std::cerr << "talvo-deck: " << error << "\n";
    return 1;
  }
  return 0;
}
