// The head of one HTTP/1.0 or HTTP/1.1 request, read from the start of what
// a connection of the browser terminal's port has received.
//
//   HttpRequest request;
//   size_t length = 0;
//   switch (read_request_head(bytes, HttpRequest::kLongestHead, request, length)) {
//     case HeadResult::kIncomplete: ...   // wait for more bytes
//     case HeadResult::kRead: ...         // request.method, .target; the head was `length` bytes
//     case HeadResult::kMalformed: ...    // 400
//     case HeadResult::kTooLong: ...      // no end within the limit: 431
//   }
//
// Header names are kept in lower case, values without the white space
// around them, each line by itself (a header given twice is two entries).
// Empty lines before the request line are skipped; a line may end in CR LF
// or LF. Another version (HTTP/2's preface among them), a folded header
// line or a byte of control in a line is malformed.
#ifndef TALVO_HOST_WEB_HTTP_REQUEST_H_
#define TALVO_HOST_WEB_HTTP_REQUEST_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host {

struct HttpRequest {
  static constexpr size_t kLongestHead = 8 * 1024;

  std::string method;
  std::string target;
  int minor_version = 1;  // HTTP/1.0 or HTTP/1.1
  std::vector<std::pair<std::string, std::string>> headers;

  // The values of header `name` (lower case), in order.
  std::vector<std::string_view> values(std::string_view name) const;
  // Whether the comma-separated lists of header `name` hold `token`
  // (without regard to case), as Connection holds "close".
  bool has_token(std::string_view name, std::string_view token) const;
};

enum class HeadResult { kIncomplete, kRead, kMalformed, kTooLong };

HeadResult read_request_head(std::string_view bytes, size_t longest, HttpRequest& request, size_t& length);

}  // namespace host

#endif  // TALVO_HOST_WEB_HTTP_REQUEST_H_
