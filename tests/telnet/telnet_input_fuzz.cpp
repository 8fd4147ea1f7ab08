// Fuzzes a caller's input path: any bytes from the socket, in pieces of any
// size, through the telnet protocol and the line editor. Nothing may crash,
// and every line handed on keeps the editor's promises: at most its bound,
// no control bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/terminal/line_editor.h"
#include "host/telnet/telnet_channel.h"

namespace {

constexpr size_t kLongest = 20;

struct Sink : host::TelnetListener {
  host::LineEditor editor{kLongest};
  host::LineEditor::Output out;
  void send_to_peer(std::string_view) override {}
  void caller_data(std::string_view bytes) override { editor.feed(bytes, out); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Sink sink;
  sink.editor.set_utf8((data[0] & 1) != 0);
  host::TelnetChannel channel(sink);
  // The first byte chooses the size of the reads.
  const size_t piece = 1 + data[0] % 7;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  for (size_t at = 0; at < rest.size(); at += piece) channel.receive(rest.substr(at, piece));
  for (const std::string& line : sink.out.lines) {
    if (line.size() > kLongest) std::abort();
    for (char c : line) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) std::abort();
    }
  }
  return 0;
}
