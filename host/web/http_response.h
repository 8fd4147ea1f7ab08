// The responses of the browser terminal's port, as bytes to send: the head
// that every answer has (its status, type and length, and the page's strict
// security headers: everything from this host only, no inline script or
// style, no framing, no sniffing), and the short plain-text answers.
//
//   std::string head = response_head(1, 200, "text/html; charset=utf-8", body.size());
//   std::string refusal = plain_response(1, 403, "Forbidden\n", /*close=*/true);
#ifndef TALVO_HOST_WEB_HTTP_RESPONSE_H_
#define TALVO_HOST_WEB_HTTP_RESPONSE_H_

#include <string>
#include <string_view>

namespace host {

// `minor_version`: the request's (HTTP/1.0 or HTTP/1.1). With `close` the
// head says the connection closes after the body.
std::string response_head(int minor_version, int status, std::string_view type, size_t length, bool close = false);
// A text/plain answer, head and body.
std::string plain_response(int minor_version, int status, std::string_view body, bool close);

}  // namespace host

#endif  // TALVO_HOST_WEB_HTTP_RESPONSE_H_
