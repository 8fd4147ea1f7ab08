// Fuzzes the PROXY header parser with what a proxy, or anything that
// connects in its place, could send first. Nothing may crash, and:
//   - the outcome does not depend on how the bytes are cut into reads;
//   - a header is done within its version's bound, or refused with a
//     reason; it never waits past the longest header;
//   - a done header's address is "" or an address written as the host
//     writes peers (reading it back gives the same text), its port 0 to
//     65535, and what it consumed lies within the read that ended it.
//
// Input: one byte giving the size of each read (1 to 16), then the bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "host/caller/ip_address.h"
#include "host/caller/proxy_protocol.h"

namespace {

using host::ProxyHeaderParser;
using host::ProxyHeaderResult;
using Kind = ProxyHeaderResult::Kind;

void fail_if(bool broken) {
  if (broken) std::abort();
}

// The outcome and, when done, how many bytes of the whole input the header took.
struct Outcome {
  ProxyHeaderResult result;
  size_t header_length = 0;
};

Outcome read_in_pieces(std::string_view input, size_t piece) {
  ProxyHeaderParser parser;
  Outcome outcome;
  for (size_t at = 0; at < input.size(); at += piece) {
    std::string_view read = input.substr(at, piece);
    outcome.result = parser.feed(read);
    if (outcome.result.kind == Kind::kNeedsMore) continue;
    if (outcome.result.kind == Kind::kDone) {
      fail_if(outcome.result.consumed == 0 || outcome.result.consumed > read.size());
      outcome.header_length = at + outcome.result.consumed;
    }
    ProxyHeaderResult again = parser.feed(read);
    fail_if(again.kind != outcome.result.kind || again.consumed != 0);
    break;
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = data[0] % 16 + 1;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  Outcome whole = read_in_pieces(input, std::max<size_t>(input.size(), 1));
  Outcome cut = read_in_pieces(input, piece);
  fail_if(whole.result.kind != cut.result.kind);
  fail_if(whole.result.reason != cut.result.reason);
  fail_if(whole.result.source_address != cut.result.source_address);
  fail_if(whole.result.source_port != cut.result.source_port);
  fail_if(whole.header_length != cut.header_length);

  switch (whole.result.kind) {
    case Kind::kNeedsMore:
      fail_if(input.size() >= std::max(ProxyHeaderParser::kLongestV1, ProxyHeaderParser::kLongestV2));
      break;
    case Kind::kRefused:
      fail_if(whole.result.reason.empty());
      break;
    case Kind::kDone: {
      bool v1 = input[0] == 'P';
      fail_if(whole.header_length > (v1 ? ProxyHeaderParser::kLongestV1 : ProxyHeaderParser::kLongestV2));
      fail_if(whole.result.source_port < 0 || whole.result.source_port > 65535);
      const std::string& address = whole.result.source_address;
      if (!address.empty()) {
        std::optional<host::IpAddress> parsed = host::IpAddress::parse(address);
        fail_if(!parsed || parsed->text() != address);
      } else {
        fail_if(whole.result.source_port != 0);
      }
      break;
    }
  }
  return 0;
}
