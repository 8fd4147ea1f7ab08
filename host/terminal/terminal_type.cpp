/*
 * Judges a terminal by two lists: whole names that mean a plain terminal, and prefixes that mean
 * one wanting UTF-8. The plain names are tried first, and a name in neither list still counts as
 * ANSI, without UTF-8. The functions share no state, and judging a name does not cut it down
 * first.
 */
#include "host/terminal/terminal_type.h"

#include <cctype>
#include <string>

namespace host {
namespace {

constexpr std::string_view kPlainNames[] = {"", "dumb", "unknown", "network", "tty", "glass"};
// Emulators of the Unix world: they draw with Unicode fonts.
constexpr std::string_view kUtf8Prefixes[] = {"xterm", "screen", "tmux", "linux", "rxvt", "putty", "konsole",
                                              "gnome", "vte", "alacritty", "kitty", "foot", "wezterm",
                                              "iterm", "st-", "eterm", "mintty", "cygwin"};

bool starts_with(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

TerminalTraits traits_of_terminal(std::string_view name) {
  std::string lower;
  for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (std::string_view plain : kPlainNames) {
    if (lower == plain) return TerminalTraits{.ansi = false, .utf8 = false};
  }
  // "st" has to match as a whole, since as a prefix it would also claim a name such as "strange";
  // "st-256color" is caught by its colour mark and by the prefix "st-".
  bool utf8 = lower == "st" || lower.find("256color") != std::string::npos ||
              lower.find("utf") != std::string::npos;
  for (std::string_view prefix : kUtf8Prefixes) utf8 = utf8 || starts_with(lower, prefix);
  return TerminalTraits{.ansi = true, .utf8 = utf8};
}

std::string terminal_type_as_kept(std::string_view name) {
  size_t length = 0;
  while (length < name.size() && length < kLongestTerminalType) {
    const unsigned char byte = static_cast<unsigned char>(name[length]);
    if (byte < 0x21 || byte > 0x7E) break;
    ++length;
  }
  return std::string(name.substr(0, length));
}

}  // namespace host
