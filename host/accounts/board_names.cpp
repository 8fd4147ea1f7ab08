/*
 * Checks and builds the names by which linked boards and their callers are known. The two problem
 * functions return a reason, or an empty string when the name will do; board_caller_name() joins
 * name and tag without checking either, and board_of_caller() takes the tag off again.
 */
#include "host/accounts/board_names.h"

#include "host/accounts/account_store.h"

namespace host {
namespace {

bool is_tag_character(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::string_view without_spaces_around(std::string_view text) {
  size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(' ');
  return text.substr(start, end - start + 1);
}

}  // namespace

std::string board_tag_problem(std::string_view tag) {
  if (tag.empty()) return "a board's tag needs at least one character";
  if (tag.size() > kLongestBoardTag) {
    return "a board's tag has at most " + std::to_string(kLongestBoardTag) + " characters";
  }
  for (char c : tag) {
    if (!is_tag_character(c)) return "a board's tag has letters and digits only";
  }
  return "";
}

std::string fold_board_tag(std::string_view tag) { return fold_account_name(tag); }

std::string board_caller_problem(std::string_view name) {
  if (name.size() > kLongestBoardCaller) {
    return "a board's caller's name has at most " + std::to_string(kLongestBoardCaller) + " characters";
  }
  for (char c : name) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned they fail the second.
    if (c < 0x20 || c > 0x7e) return "a board's caller's name has letters, digits, spaces and punctuation only";
  }
  if (without_spaces_around(name).empty()) return "a board's caller needs a name";
  return "";
}

std::string board_caller_name(std::string_view name, std::string_view tag) {
  const std::string suffix = "@" + std::string(tag);
  // With the tag HUB the suffix takes 4 of the 31 characters and leaves 27 for the name.
  const size_t room = kLongestAccountName > suffix.size() ? kLongestAccountName - suffix.size() : 0;
  std::string_view kept = without_spaces_around(name);
  // The cut may fall just after a space, so the end is trimmed again.
  kept = without_spaces_around(kept.substr(0, room));
  return std::string(kept) + suffix;
}

std::string board_of_caller(std::string_view caller_name) {
  // The last '@' counts, since board_caller_problem() lets NAME itself hold one: A@B@HUB gives
  // HUB.
  size_t at = caller_name.rfind('@');
  return at == std::string_view::npos ? "" : std::string(caller_name.substr(at + 1));
}

}  // namespace host
