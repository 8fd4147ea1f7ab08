// The drop files that BBS programs write for a door they start: who the
// caller is, where the caller's terminal is, and how long the caller may
// stay. Four formats are read:
//
//   DOOR32.SYS     (door32_file.cpp)   the caller's socket or the console
//   DOOR.SYS       (door_sys_file.cpp) the long 52-line form and the short
//                                      forms of 20 lines and up
//   DORINFOn.DEF   (dorinfo_file.cpp)  n, when a number, is the node
//   CHAIN.TXT      (chain_txt_file.cpp)
//
// The format comes from the file's name (any case); a file of another name
// is told by its content. Each reader says in its header comment which
// field comes from which line.
//
// Read leniently, as BBS programs write them in many ways: CR LF, LF or CR
// line ends, or none after the last line; blanks around values; a number
// followed by other text is taken as the number; lines past the ones read
// are ignored. Strictly where it matters: a file too short for the fields
// a format must give, a missing name, and a number that does not fit its
// field (a security level of 4294967551, a node of 10^20) are refused with
// DropFileError, which names the file and the line.
//
//   DropFileInfo info = read_drop_file("/bbs/node1/DOOR.SYS");
//   DropFileInfo same = parse_drop_file(text, "/bbs/node1/DOOR.SYS");
#ifndef TALVO_HOST_DROPFILE_DROP_FILE_H_
#define TALVO_HOST_DROPFILE_DROP_FILE_H_

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace host {

class DropFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class DropFormat { kDoor32, kDoorSys, kDorinfo, kChainTxt };

// Where the caller's terminal is. A serial port and the sysop's console
// both mean standard input and output (a Linux BBS runs such a door on a
// pseudo-terminal); a socket is a handle the BBS leaves open for the door.
enum class CallerLine { kLocal, kSerial, kSocket };

struct DropFileInfo {
  DropFormat format = DropFormat::kDoor32;
  CallerLine line = CallerLine::kLocal;
  int handle = -1;  // the socket, for CallerLine::kSocket only
  std::string name;  // the alias, else the real name; never empty
  int security_level = 0;     // 0 to 65535
  bool ansi = true;
  int node = 1;               // 1 to 64
  bool node_given = false;    // false: the file names no node (node is 1)
  std::optional<int64_t> seconds_left;  // the caller's time left this call
  std::optional<int> screen_lines;      // where the format gives them
};

constexpr int kLargestNode = 64;
constexpr int kLargestSecurityLevel = 65535;
// More time than this is no limit worth keeping (45 days).
constexpr int64_t kLargestMinutesLeft = 65535;

const char* format_name(DropFormat format);
// The format that the file's name says (its last path component, any
// case), if any; `node` gets the number of a DORINFOn.DEF.
std::optional<DropFormat> format_from_name(std::string_view path, std::optional<int>& node);
// The format that the content looks like, if any.
std::optional<DropFormat> format_from_content(std::string_view text);

// `origin` is the file's path: it names the format and appears in errors.
DropFileInfo parse_drop_file(std::string_view text, const std::string& origin);
DropFileInfo read_drop_file(const std::string& path);

// The readers of each format (the dispatch above picks one).
DropFileInfo parse_door32(std::string_view text, const std::string& origin);
DropFileInfo parse_door_sys(std::string_view text, const std::string& origin);
DropFileInfo parse_dorinfo(std::string_view text, const std::string& origin, std::optional<int> node);
DropFileInfo parse_chain_txt(std::string_view text, const std::string& origin);

}  // namespace host

#endif  // TALVO_HOST_DROPFILE_DROP_FILE_H_
