// Fuzzes the DOOR32.SYS reader with any file bytes. It either refuses the
// file with Door32Error or gives a caller the host can serve: a name of
// one line without blanks at its ends, a node from 1 to 64, a handle
// only for telnet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/dropfile/door32_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  host::Door32Info info;
  try {
    info = host::parse_door32(text, "door32.sys");
  } catch (const host::Door32Error&) {
    return 0;
  }
  bool sound = !info.name.empty() && info.name.size() <= size && info.name.find('\n') == std::string::npos &&
               info.name.front() != ' ' && info.name.back() != ' ' && info.name.back() != '\r' && info.node >= 1 &&
               info.node <= 64 && info.handle >= -1 && (info.comm_type == host::CommType::kTelnet || info.handle == -1);
  if (!sound) std::abort();
  return 0;
}
