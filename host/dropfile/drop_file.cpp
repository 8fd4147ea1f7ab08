/*
 * Turns a drop file on disk into a DropFileInfo. read_drop_file loads the bytes up to a size limit
 * and passes them to parse_drop_file, which settles the format, first by the file's name and then
 * by its content, and calls that format's reader. A node number found in the name travels beside
 * the format and goes to the DORINFO reader only. Failures leave as DropFileError.
 */
#include "host/dropfile/drop_file.h"

#include <cctype>
#include <fstream>

#include "host/dropfile/drop_file_lines.h"

namespace host {
namespace {

// No drop file comes near this; a larger one is not a drop file.
constexpr size_t kLargestDropFile = 64 * 1024;

// The cast to unsigned char matters: toupper is undefined for the negative values a plain char can
// hold.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

const char* format_name(DropFormat format) {
  switch (format) {
    case DropFormat::kDoor32:
      return "DOOR32.SYS";
    case DropFormat::kDoorSys:
      return "DOOR.SYS";
    case DropFormat::kDorinfo:
      return "DORINFOn.DEF";
    case DropFormat::kChainTxt:
      return "CHAIN.TXT";
  }
  return "?";
}

std::optional<DropFormat> format_from_name(std::string_view path, std::optional<int>& node) {
  // Cleared first, so a value left by the caller cannot pass for a node from this name.
  node.reset();
  size_t slash = path.rfind('/');
  std::string name = upper(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (name == "DOOR32.SYS") return DropFormat::kDoor32;
  if (name == "DOOR.SYS") return DropFormat::kDoorSys;
  if (name == "CHAIN.TXT") return DropFormat::kChainTxt;
  const std::string prefix = "DORINFO";
  const std::string suffix = ".DEF";
  // The length test keeps the subtraction below from wrapping. DORINFO.DEF just passes, with an
  // empty middle: the format is known, the node is not.
  if (name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix)) {
    std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // At most two digits, so std::stoi cannot overflow and throw.
    bool digits = !middle.empty() && middle.size() <= 2 &&
                  middle.find_first_not_of("0123456789") == std::string::npos;
    // DORINFO12.DEF gives node 12. DORINFO0.DEF, DORINFO65.DEF and DORINFO007.DEF are still this
    // format but leave the node unset.
    if (digits && std::stoi(middle) >= 1 && std::stoi(middle) <= kLargestNode) node = std::stoi(middle);
    return DropFormat::kDorinfo;
  }
  return std::nullopt;
}

// The comm port tests come first because a COM name in a fixed place is the clearest sign. Only
// then does a leading digit count, and the length separates the two formats that start with one:
// 22 lines or more is CHAIN.TXT, since DOOR32.SYS has 11.
std::optional<DropFormat> format_from_content(std::string_view text) {
  DropFileLines lines(text, "");
  if (lines.com_port(1)) return DropFormat::kDoorSys;
  if (lines.com_port(4)) return DropFormat::kDorinfo;
  std::string_view first = lines.text(1);
  bool first_is_number = !first.empty() && std::isdigit(static_cast<unsigned char>(first[0]));
  if (!first_is_number) return std::nullopt;
  if (lines.count() >= 22) return DropFormat::kChainTxt;
  // The number must be 0, 1 or 2 by itself: "2" and "2 telnet" match, "25" does not.
  if (first.size() >= 1 && first[0] >= '0' && first[0] <= '2' && (first.size() == 1 || !std::isdigit(static_cast<unsigned char>(first[1])))) {
    return DropFormat::kDoor32;
  }
  return std::nullopt;
}

DropFileInfo parse_drop_file(std::string_view text, const std::string& origin) {
  std::optional<int> node;
  std::optional<DropFormat> format = format_from_name(origin, node);
  // A known name decides even when the content looks like another format.
  if (!format) format = format_from_content(text);
  if (!format) {
    throw DropFileError(origin +
                        ": not a drop file this host reads (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF or CHAIN.TXT)");
  }
  switch (*format) {
    case DropFormat::kDoor32:
      return parse_door32(text, origin);
    case DropFormat::kDoorSys:
      return parse_door_sys(text, origin);
    case DropFormat::kDorinfo:
      return parse_dorinfo(text, origin, node);
    case DropFormat::kChainTxt:
      return parse_chain_txt(text, origin);
  }
  throw DropFileError(origin + ": unknown drop file format");
}

DropFileInfo read_drop_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw DropFileError(path + ": cannot open the drop file");
  // One byte more than the limit is asked for, so that an oversized file shows: 65536 bytes pass,
  // 65537 are refused, and no more is ever read.
  std::string text(kLargestDropFile + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Tests bad() and not fail(), because a file shorter than the buffer sets the fail bit in normal
  // use.
  if (file.bad()) throw DropFileError(path + ": cannot read the drop file");
  // Cuts off the unused zero bytes; without this every file would look too large below.
  text.resize(static_cast<size_t>(file.gcount()));
  if (text.size() > kLargestDropFile) {
    throw DropFileError(path + ": more than " + std::to_string(kLargestDropFile / 1024) +
                        " KiB, which no drop file is");
  }
  return parse_drop_file(text, path);
}

}  // namespace host
