// Reads a DOOR32.SYS drop file, the caller's details that another BBS
// program writes for a door it starts:
//
//   line 1   comm type: 0 local, 1 serial, 2 telnet
//   line 2   comm or socket handle
//   line 3   baud rate          line 4  the BBS program's name
//   line 5   user record number line 6  the caller's real name
//   line 7   the caller's alias line 8  security level
//   line 9   minutes left       line 10 emulation: 0 plain, 1 ANSI,
//   line 11  node number                2 Avatar, 3 RIP, 4 Max Graphics
//
// Read leniently, as BBS programs write it in many ways: CR LF or LF line
// ends, or none after the last line; blanks around values; lines past the
// eleventh ignored; a number followed by other text taken as the number.
// The alias is the name, or the real name when the alias is blank. An
// emulation other than 0 (also a missing or odd one) counts as ANSI. The
// node number defaults to 1 and the security level to 0. A serial comm type,
// a missing handle or a missing name is an error (Door32Error, with the
// file's path and line).
//
//   Door32Info info = parse_door32(text, path);   // or read_door32(path)
#ifndef TALVO_HOST_DROPFILE_DOOR32_FILE_H_
#define TALVO_HOST_DROPFILE_DOOR32_FILE_H_

#include <stdexcept>
#include <string>
#include <string_view>

namespace host {

class Door32Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class CommType { kLocal, kTelnet };

struct Door32Info {
  CommType comm_type = CommType::kLocal;
  int handle = -1;  // the inherited socket; 0 or -1 with some BBS programs
  std::string name;
  int security_level = 0;
  bool ansi = true;
  int node = 1;
};

// `origin` names the file in errors.
Door32Info parse_door32(std::string_view text, const std::string& origin);
Door32Info read_door32(const std::string& path);

}  // namespace host

#endif  // TALVO_HOST_DROPFILE_DOOR32_FILE_H_
