// The commands of talvo-players, each run from the words that follow its
// name on the command line. Each returns the program's exit status: 0 done,
// 1 failed (what failed and where is on standard error), 2 a usage error.
//
//   char* words[] = {"Ann", "/srv/bbs/talvo/"};
//   return tools::run_delete(words);
//
//   list FILE, check FILE           run_list, run_check (the file is only read)
//   set NAME [--balance N] [--hands N] DATADIR
//   del NAME DATADIR
//   rename OLD NEW DATADIR          edits under the door's lock (standings_edit.h);
//                                   one line on standard output says what changed
//   bulletin --ansi|--ascii|--utf8 [--board TAG] [--out FILE] DATADIR
//                                   the standings screen (bulletin.h), on standard
//                                   output or replacing FILE through FILE.tmp
#ifndef TALVO_TOOLS_PLAYER_COMMANDS_H_
#define TALVO_TOOLS_PLAYER_COMMANDS_H_

#include <span>

namespace tools {

inline constexpr const char* kPlayersProgram = "talvo-players";

int run_list(std::span<char* const> words);
int run_check(std::span<char* const> words);
int run_set(std::span<char* const> words);
int run_delete(std::span<char* const> words);
int run_rename(std::span<char* const> words);
int run_bulletin(std::span<char* const> words);

}  // namespace tools

#endif  // TALVO_TOOLS_PLAYER_COMMANDS_H_
