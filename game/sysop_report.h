// The door's word to the sysop: each configuration or data error that the
// caller is shown also goes to standard error, as one line with the path and
// the cause, for the host's log:
//
//   talvo: /srv/bbs/talvo/talvo.cfg: No such file or directory
//   talvo: /srv/bbs/talvo/talvo.dck: holds 10 of the 52 cards
//
// The caller's texts and the exit codes stay as they are.
#ifndef TALVO_GAME_SYSOP_REPORT_H_
#define TALVO_GAME_SYSOP_REPORT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace game {

// "talvo: WHAT" on standard error.
void report_to_sysop(std::string_view what);

// "talvo: PATH: CAUSE" for a file that could not be opened or read whole;
// the cause is taken from the file as it is now (missing, no permission, a
// directory) when it cannot be opened, else it is `short_cause`.
void report_file_error(const std::string& path, std::string_view short_cause);

}  // namespace game

#endif  // TALVO_GAME_SYSOP_REPORT_H_
