// Takes an rlogin client's window changes out of its stream. Once the host
// has asked for them (the urgent byte 0x80), the client sends its window in
// band, as 12 bytes: FF FF 's' 's', then rows, columns, x pixels and
// y pixels, each 16 bits big-endian (RFC 1282). A change may come split
// over reads; bytes that only begin like one are the caller's after all.
//
//   WindowFilter filter;
//   std::string keys;
//   std::optional<RloginWindow> window;
//   filter.feed(bytes, keys, window);   // keys: the caller's bytes; window: the last change
#ifndef TALVO_HOST_RLOGIN_WINDOW_FILTER_H_
#define TALVO_HOST_RLOGIN_WINDOW_FILTER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

struct RloginWindow {
  uint16_t rows = 0;
  uint16_t columns = 0;
};

class WindowFilter {
 public:
  static constexpr size_t kSequenceSize = 12;

  // Appends the caller's bytes of `bytes` to `keys`; sets `window` to the
  // last window change that they complete.
  void feed(std::string_view bytes, std::string& keys, std::optional<RloginWindow>& window);

 private:
  void take(unsigned char byte, std::string& keys, std::optional<RloginWindow>& window);

  std::string partial_;  // the bytes of a change begun
};

}  // namespace host

#endif  // TALVO_HOST_RLOGIN_WINDOW_FILTER_H_
