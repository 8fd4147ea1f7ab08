// Fuzzes the drop-file readers with any file bytes. The first byte picks
// the file's name (DOOR32.SYS, DOOR.SYS, DORINFO3.DEF, CHAIN.TXT, or a name
// that leaves the format to the content); the rest is the file. The reader
// either refuses the file with DropFileError or gives a caller the host can
// serve: a name of one line without control bytes or blanks at its ends,
// a node from 1 to 64, a security level that fits, no negative time, a
// handle only for a socket.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/dropfile/drop_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kNames[] = {"DOOR32.SYS", "door.sys", "DORINFO3.DEF", "chain.txt", "dropfile"};
  const std::string origin = std::string("/bbs/") + kNames[data[0] % 5];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  host::DropFileInfo info;
  try {
    info = host::parse_drop_file(text, origin);
  } catch (const host::DropFileError&) {
    return 0;
  }
  bool name_sound = !info.name.empty() && info.name.size() <= text.size() && info.name.front() != ' ' &&
                    info.name.back() != ' ';
  for (char c : info.name) name_sound = name_sound && static_cast<unsigned char>(c) >= 0x20 && c != 0x7f;
  bool sound = name_sound && info.node >= 1 && info.node <= host::kLargestNode && info.security_level >= 0 &&
               info.security_level <= host::kLargestSecurityLevel &&
               (!info.seconds_left || *info.seconds_left >= 0) &&
               (info.line == host::CallerLine::kSocket ? info.handle >= 0 : info.handle == -1);
  if (!sound) std::abort();
  return 0;
}
