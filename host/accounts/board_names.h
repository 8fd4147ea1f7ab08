// The names of linked boards and of their callers.
//
//   board_tag_problem("HUB")          ""   (1 to 8 letters and digits)
//   fold_board_tag("Hub")             "HUB" (tags are unique case-blind)
//   board_caller_name("Ann", "HUB")   "Ann@HUB"
//   board_of_caller("Ann@HUB")        "HUB" ("" for a local caller)
//
// A board vouches for its callers, who have no password here: each is known
// as NAME@TAG in the door, its player file and the standings, so that two
// boards' callers of one name are two players. '@' is the mark of a
// board's caller: no local account's name holds one (account_name_problem()
// refuses it), so a local caller can never be taken for a board's, nor the
// other way round. NAME is cut so that the whole fits a player record's
// name (kLongestAccountName, 31 characters); "@TAG" is always kept whole.
#ifndef TALVO_HOST_ACCOUNTS_BOARD_NAMES_H_
#define TALVO_HOST_ACCOUNTS_BOARD_NAMES_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace host {

constexpr size_t kLongestBoardTag = 8;
// The longest NAME a board may hand over (before it is cut to fit).
constexpr size_t kLongestBoardCaller = 64;

// Empty when `tag` may be a board's tag, else why not.
std::string board_tag_problem(std::string_view tag);
// The tag as it is compared: a to z as their capitals.
std::string fold_board_tag(std::string_view tag);
// Empty when a board may hand over a caller of this name: 1 to
// kLongestBoardCaller printable ASCII characters, not only spaces.
std::string board_caller_problem(std::string_view name);
// NAME@TAG: NAME without spaces at either end, cut to fit.
std::string board_caller_name(std::string_view name, std::string_view tag);
// The tag of a board's caller's name, "" for a local caller's.
std::string board_of_caller(std::string_view caller_name);

}  // namespace host

#endif  // TALVO_HOST_ACCOUNTS_BOARD_NAMES_H_
