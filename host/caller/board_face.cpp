#include "host/caller/board_face.h"

#include <cstdint>
#include <filesystem>
#include <fstream>

namespace host {
namespace {

constexpr char kEndOfFile = 0x1a;  // Ctrl-Z

std::string trimmed(std::string text) {
  const size_t start = text.find_first_not_of(' ');
  if (start == std::string::npos) return "";
  return text.substr(start, text.find_last_not_of(' ') - start + 1);
}

// Empty when `path` is a regular file of at most kLongestScreen bytes.
std::string screen_file_problem(const std::string& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) return "no file " + path;
  if (!std::filesystem::is_regular_file(status)) return path + " is no regular file";
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return "cannot read the size of " + path + ": " + error.message();
  if (size > kLongestScreen) {
    return path + " has " + std::to_string(size) + " bytes; a screen holds at most " + std::to_string(kLongestScreen);
  }
  return "";
}

std::string read_screen(const std::string& path) {
  if (std::string problem = screen_file_problem(path); !problem.empty()) throw ScreenError(problem);
  std::ifstream file(path, std::ios::binary);
  if (!file) throw ScreenError("cannot open " + path);
  // One byte past the bound tells a file that grew since it was checked.
  std::string text(kLongestScreen + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (file.bad()) throw ScreenError("cannot read " + path);
  text.resize(static_cast<size_t>(file.gcount()));
  if (text.size() > kLongestScreen) {
    throw ScreenError(path + " has more than " + std::to_string(kLongestScreen) + " bytes; a screen holds at most " +
                      std::to_string(kLongestScreen));
  }
  return text;
}

}  // namespace

std::string ScreenPair::for_caller(bool ansi_caller, Charset charset) const {
  std::string_view text = ansi_caller ? ansi : plain;
  text = text.substr(0, text.find(kEndOfFile));
  if (text.empty()) return "";
  TerminalRenderer renderer(charset, false);
  // Shown at the start of a line, as the door's first text is: a line end
  // it begins with pairs with the one just shown.
  renderer.note_line_entered();
  std::string shown = renderer.render(text);
  if (!shown.empty() && shown.back() != '\n') shown += "\r\n";
  return shown;
}

std::string board_name_shown(std::string_view name) {
  std::string shown;
  bool in_character = false;  // after the first byte of a character beyond ASCII
  for (char c : name) {
    const unsigned char byte = static_cast<unsigned char>(c);
    const bool continuation = byte >= 0x80 && byte < 0xc0 && in_character;
    in_character = byte >= 0x80;
    if (continuation || byte < 0x20 || byte == 0x7f) continue;
    shown.push_back(byte < 0x80 ? c : '?');
  }
  shown = trimmed(std::move(shown));
  if (shown.size() > kLongestBoardName) shown = trimmed(shown.substr(0, kLongestBoardName));
  return shown;
}

std::string screen_pair_problem(const std::string& base) {
  for (const char* extension : {".ans", ".asc"}) {
    if (std::string problem = screen_file_problem(base + extension); !problem.empty()) return problem;
  }
  return "";
}

ScreenPair read_screen_pair(const std::string& base) {
  ScreenPair pair;
  pair.ansi = read_screen(base + ".ans");
  pair.plain = read_screen(base + ".asc");
  return pair;
}

}  // namespace host
